// The suites of a file of zem-register's tests: one that each server runs, and one for each server alone, for what
// that server's runs alone meet.
#pragma once

#include <gtest/gtest.h>

// Declares Suite, on the fixture Base, for both servers, and Suite##ForPegasus and Suite##ForSfcb for one each.
#define ZEM_SUITES_FOR_EACH_SERVER(Suite, Base)                                                                        \
    class Suite : public Base {};                                                                                      \
    class Suite##ForPegasus : public Suite {};                                                                         \
    class Suite##ForSfcb : public Suite {};                                                                            \
    INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values("pegasus", "sfcb"));                                             \
    INSTANTIATE_TEST_SUITE_P(, Suite##ForPegasus, testing::Values("pegasus"));                                         \
    INSTANTIATE_TEST_SUITE_P(, Suite##ForSfcb, testing::Values("sfcb"))
