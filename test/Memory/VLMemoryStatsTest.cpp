// Tests of this family are added with its implementation.
#include <gtest/gtest.h>
