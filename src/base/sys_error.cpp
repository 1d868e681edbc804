#include "base/sys_error.hpp"

#include <cerrno>
#include <locale.h>
#include <string.h>

namespace vexil {

namespace {

locale_t c_locale() {
    // Created once and never freed: it is used for the whole life of the process.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

std::string sys_error_text(int errnum) {
    std::string text = strerror_l(errnum, c_locale());
    text += " (os error ";
    text += std::to_string(errnum);
    text += ")";
    return text;
}

std::string last_sys_error_text() {
    return sys_error_text(errno);
}

} // namespace vexil
