// vexil-asset-table FOLDER OUT: builds the embedded asset table from the front-end folder FOLDER
// and writes its sources into OUT, replacing only the files whose bytes change. Run by the build.
#include "tools/asset_table_builder.hpp"
#include "tools/asset_table_sources.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexil-asset-table FRONT_END_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    try {
        vexil::tools::write_asset_table_sources(vexil::tools::build_asset_table(argv[1]), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexil-asset-table: %s\n", e.what());
        return 1;
    }
    return 0;
}
