# Writes a C++ source that holds the text of INPUT as the constant vexil::SYMBOL.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
file(READ "${INPUT}" content)
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
    "// Generated from ${name} when the program is built.\n"
    "namespace vexil {\n"
    "extern const char ${SYMBOL}[];\n"
    "const char ${SYMBOL}[] = R\"vexil_embed(${content})vexil_embed\";\n"
    "} // namespace vexil\n")
