// Must not compile: a tag name that is not a literal of our own source (here, user data)
// cannot become an element.
#include "app/ui/html.hpp"

#include <string>

zv::app::Html render(const std::string& user_text) {
    const char* tag = user_text.c_str();
    return zv::app::el(tag, {}, "x");
}
