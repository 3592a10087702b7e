// Benchmarks of this family are added with its implementation.
#include <benchmark/benchmark.h>
