// Statistics of a large solid model: computeStatistics over the linked faces,
// edges and vertices of a closed sphere of 10^6 triangles, against plain
// loops over flat arrays of the same triangles that compute the same volume
// and box: "flat" by signed tetrahedra (the practical ceiling), "flat_planes"
// through the same per-face planes and areas as computeStatistics.
#include <Utility/Output/VLSolidBodyOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

using namespace Orvane::Vistrel::SolidModeling;

constexpr double kPi = 3.14159265358979323846;
constexpr int kSlices = 1000;
constexpr int kStacks = 501;  // 2 * kSlices * (kStacks - 1) = 10^6 triangles

struct FlatMesh {
  std::vector<double> positions;       // x, y, z per vertex
  std::vector<std::uint32_t> corners;  // three vertex indices per triangle
};

// A unit UV sphere, the quads of its bands split into two triangles, with
// outward rings.
FlatMesh makeSphere() {
  FlatMesh mesh;
  auto addTriangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    mesh.corners.push_back(a);
    mesh.corners.push_back(b);
    mesh.corners.push_back(c);
  };
  auto addVertex = [&](double x, double y, double z) {
    mesh.positions.push_back(x);
    mesh.positions.push_back(y);
    mesh.positions.push_back(z);
    return static_cast<std::uint32_t>(mesh.positions.size() / 3 - 1);
  };
  auto ringVertex = [](int ring, int j) { return static_cast<std::uint32_t>(1 + ring * kSlices + j % kSlices); };
  const std::uint32_t north = addVertex(0, 0, 1);
  for (int i = 1; i < kStacks; ++i) {
    const double theta = i * kPi / kStacks;
    for (int j = 0; j < kSlices; ++j) {
      const double phi = 2 * kPi * j / kSlices;
      addVertex(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
    }
  }
  const std::uint32_t south = addVertex(0, 0, -1);
  // Faces go band by band from north to south, as a mesher would write them,
  // so that neighbouring faces share vertices.
  const int rings = kStacks - 1;
  for (int j = 0; j < kSlices; ++j) {
    addTriangle(north, ringVertex(0, j), ringVertex(0, j + 1));
  }
  for (int i = 0; i + 1 < rings; ++i) {
    for (int j = 0; j < kSlices; ++j) {
      const std::uint32_t a = ringVertex(i, j);
      const std::uint32_t b = ringVertex(i + 1, j);
      const std::uint32_t c = ringVertex(i + 1, j + 1);
      const std::uint32_t d = ringVertex(i, j + 1);
      addTriangle(a, b, c);
      addTriangle(a, c, d);
    }
  }
  for (int j = 0; j < kSlices; ++j) {
    addTriangle(ringVertex(rings - 1, j), south, ringVertex(rings - 1, j + 1));
  }
  return mesh;
}

struct Fixture {
  FlatMesh mesh = makeSphere();
  VLSolidBody solid;

  Fixture() {
    Body& body = solid.model.addBody();
    std::vector<Vertex*> vertices;
    for (std::size_t i = 0; i < mesh.positions.size(); i += 3) {
      vertices.push_back(body.addVertex(mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]));
    }
    for (std::size_t t = 0; t < mesh.corners.size(); t += 3) {
      body.addFace({vertices[mesh.corners[t]], vertices[mesh.corners[t + 1]], vertices[mesh.corners[t + 2]]});
    }
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void reportTriangles(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fixture().mesh.corners.size() / 3));
}

void statisticsOurs(benchmark::State& state) {
  const SolidModel& model = fixture().solid.model;
  VLSolidBodyStatistics statistics;
  model.computeStatistics(statistics);  // creates the plane records once
  for (auto _ : state) {
    model.computeStatistics(statistics);
    benchmark::DoNotOptimize(statistics);
  }
  reportTriangles(state);
  state.counters["volume"] = statistics.volume;
}
BENCHMARK(statisticsOurs)->Name("SolidBodyStatistics:ours/triangles:1000000")->Unit(benchmark::kMillisecond);

// Box of the flat positions, as computeStatistics builds it.
void flatBounds(const FlatMesh& mesh, double (&lo)[3], double (&hi)[3]) {
  const double inf = std::numeric_limits<double>::infinity();
  lo[0] = lo[1] = lo[2] = inf;
  hi[0] = hi[1] = hi[2] = -inf;
  const double* p = mesh.positions.data();
  for (std::size_t i = 0; i < mesh.positions.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[i + k]);
      hi[k] = std::max(hi[k], p[i + k]);
    }
  }
}

// The same volume (sum of signed tetrahedra against the origin) and box from
// flat arrays: no links, no square roots, no plane records.
void statisticsFlat(benchmark::State& state) {
  const FlatMesh& mesh = fixture().mesh;
  const double* p = mesh.positions.data();
  const std::uint32_t* corners = mesh.corners.data();
  const std::size_t cornerCount = mesh.corners.size();
  double volume = 0;
  for (auto _ : state) {
    double sixfold = 0;
    for (std::size_t t = 0; t < cornerCount; t += 3) {
      const double* a = p + std::size_t{3} * corners[t];
      const double* b = p + std::size_t{3} * corners[t + 1];
      const double* c = p + std::size_t{3} * corners[t + 2];
      sixfold +=
          a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    volume = sixfold / 6;
    double lo[3];
    double hi[3];
    flatBounds(mesh, lo, hi);
    benchmark::DoNotOptimize(volume);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  reportTriangles(state);
  state.counters["volume"] = volume;
}
BENCHMARK(statisticsFlat)->Name("SolidBodyStatistics:flat/triangles:1000000")->Unit(benchmark::kMillisecond);

// Flat arrays again, with the per-face work of computeStatistics: the unit
// normal, offset and area of every triangle, the planes stored in an array.
// What remains between this and ours is the cost of the linked layout.
void statisticsFlatPlanes(benchmark::State& state) {
  const FlatMesh& mesh = fixture().mesh;
  const double* p = mesh.positions.data();
  const std::uint32_t* corners = mesh.corners.data();
  const std::size_t cornerCount = mesh.corners.size();
  std::vector<FacePlane> planes(cornerCount / 3);
  double volume = 0;
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t t = 0; t < cornerCount; t += 3) {
      const double* a = p + std::size_t{3} * corners[t];
      const double* b = p + std::size_t{3} * corners[t + 1];
      const double* c = p + std::size_t{3} * corners[t + 2];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const double d = -(n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) + n[2] * (a[2] + b[2] + c[2])) / 3;
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      FacePlane& plane = planes[t / 3];
      plane = FacePlane();
      double area = 0;
      if (length > 1e-12) {
        plane.normal = {n[0] / length, n[1] / length, n[2] / length};
        plane.offset = d / length;
        area = length * 0.5;
      }
      sum -= plane.offset * area;
    }
    volume = sum / 3;
    double lo[3];
    double hi[3];
    flatBounds(mesh, lo, hi);
    benchmark::DoNotOptimize(volume);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    benchmark::DoNotOptimize(planes.data());
  }
  reportTriangles(state);
  state.counters["volume"] = volume;
}
BENCHMARK(statisticsFlatPlanes)
    ->Name("SolidBodyStatistics:flat_planes/triangles:1000000")
    ->Unit(benchmark::kMillisecond);

// The first computation on a model, which also allocates every plane record.
void statisticsNewPlanes(benchmark::State& state) {
  Body& body = fixture().solid.model.bodies.front();
  VLSolidBodyStatistics statistics;
  for (auto _ : state) {
    state.PauseTiming();
    for (Face& face : body.faces) {
      face.plane.reset();
    }
    state.ResumeTiming();
    fixture().solid.model.computeStatistics(statistics);
    benchmark::DoNotOptimize(statistics);
  }
  reportTriangles(state);
}
BENCHMARK(statisticsNewPlanes)->Name("SolidBodyStatisticsNewPlanes/triangles:1000000")->Unit(benchmark::kMillisecond);

}  // namespace
