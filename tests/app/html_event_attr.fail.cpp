// Must not compile: pages carry no inline event handlers.
#include "app/ui/html.hpp"

zv::app::Html render() { return zv::app::el("button", {{"onclick", "steal()"}}, "x"); }
