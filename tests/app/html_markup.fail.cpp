// Must not compile: text read at run time cannot enter as trusted markup.
#include "app/ui/html.hpp"

#include <string>

zv::app::Html render(const std::string& from_backend) { return zv::app::Html::trusted_literal(from_backend.c_str()); }
