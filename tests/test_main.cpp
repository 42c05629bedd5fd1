#include <gtest/gtest.h>

#include "base/log.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests read what was logged through log::Capture; keep stderr for failures only.
    zv::log::init({.min_level = zv::log::Level::error});
    return RUN_ALL_TESTS();
}
