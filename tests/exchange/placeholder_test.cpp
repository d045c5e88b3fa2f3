/*
 * Passes as soon as the shared test header compiles and links.
 */
#include "exchange_test_util.h"
TEST(Exchange, Builds) { SUCCEED(); }
