// The solid-modelling layer as the utility library reads it: bodies made of
// faces, edge rings and vertices, the models that hold them, solid bodies and
// their manager. Header-only apart from the operations marked as provided by
// OrvVlUtility (face area, model statistics, the default body).
#ifndef ORVVL_SOLIDMODELING_VLSOLIDBODY_H
#define ORVVL_SOLIDMODELING_VLSOLIDBODY_H

#include <Common/VLString.h>
#include <Common/VLVector3T.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

// The members defined in OrvVlUtility are exported by it (empty in a static
// build, ORVVL_STATIC).
#if defined(_WIN32) && defined(ORVVL_STATIC)
#define ORVVL_SOLIDMODELING_API
#elif defined(_WIN32)
#if defined(ORVVL_UTILITY_BUILDING)
#define ORVVL_SOLIDMODELING_API __declspec(dllexport)
#else
#define ORVVL_SOLIDMODELING_API __declspec(dllimport)
#endif
#else
#define ORVVL_SOLIDMODELING_API __attribute__((visibility("default")))
#endif

namespace Orvane::Vistrel::SolidModeling {

struct VLSolidBodyStatistics;  // <Utility/Output/VLSolidBodyOutput.h>
class VLSolidBody;

struct Vertex {
  Common::VLVector3T<double> position;
  Vertex* next = nullptr;  // next vertex of the body's list
};

// One edge of a face's ring: it names the corner vertex and links to the next
// edge; following `next` from any edge comes back to it.
struct Edge {
  Vertex* vertex = nullptr;
  Edge* next = nullptr;
};

// Plane of a face: a point p lies on it when normal . p + offset == 0.
struct FacePlane {
  Common::VLVector3T<double> normal;
  double offset = 0.0;
};

class Entity {
 public:
  Entity() = default;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  virtual ~Entity() = default;
};

class Face : public Entity {
 public:
  Edge* ring = nullptr;              // first edge of the ring; null for a face without one
  std::unique_ptr<FacePlane> plane;  // empty until first computed; owned by the face
  Face* next = nullptr;              // next face of the body's list

  // Computes the face's plane, stores it in `plane` (creating the record on
  // first use) and returns the face's area. Provided by OrvVlUtility.
  // Failure: std::bad_alloc when the record cannot be created.
  ORVVL_SOLIDMODELING_API double area();
};

// A singly linked list of entities that live elsewhere (in their Body). It
// does not own its elements; iteration yields references in list order.
template <typename T>
class EntityList {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    explicit iterator(T* item = nullptr) : m_item(item) {}
    reference operator*() const { return *m_item; }
    pointer operator->() const { return m_item; }
    iterator& operator++() {
      m_item = m_item->next;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator a, iterator b) { return a.m_item == b.m_item; }
    friend bool operator!=(iterator a, iterator b) { return a.m_item != b.m_item; }

   private:
    T* m_item;
  };

  iterator begin() const { return iterator(m_head); }
  iterator end() const { return iterator(); }
  T* front() const { return m_head; }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  // Links `item` at the end; the caller keeps it alive for the list's life.
  void append(T* item) {
    item->next = nullptr;
    (m_tail != nullptr ? m_tail->next : m_head) = item;
    m_tail = item;
    ++m_size;
  }

 private:
  T* m_head = nullptr;
  T* m_tail = nullptr;
  std::size_t m_size = 0;
};

// One connected component: its faces and vertices. A Body owns its faces,
// edges and vertices; their addresses stay fixed while the body grows.
class Body {
 public:
  // NOLINTNEXTLINE(misc-non-private-member-variables-in-classes): the modelling layer's public lists
  EntityList<Face> faces;
  // NOLINTNEXTLINE(misc-non-private-member-variables-in-classes): the modelling layer's public lists
  EntityList<Vertex> vertices;

  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  Body(Body&&) = default;
  Body& operator=(Body&&) = default;

  // Appends a vertex at (x, y, z) and returns it.
  Vertex* addVertex(double x, double y, double z) {
    Vertex& vertex = m_vertexStore.emplace_back();
    vertex.position = {x, y, z};
    vertices.append(&vertex);
    return &vertex;
  }

  // Appends a face whose ring has one edge per corner, in the given order.
  // The corners must be vertices of this body. An empty list makes a face
  // without a ring.
  Face* addFace(const std::vector<Vertex*>& corners) {
    Face& face = m_faceStore.emplace_back();
    Edge* first = nullptr;
    Edge* previous = nullptr;
    for (Vertex* corner : corners) {
      Edge& edge = m_edgeStore.emplace_back();
      edge.vertex = corner;
      (previous != nullptr ? previous->next : first) = &edge;
      previous = &edge;
    }
    if (previous != nullptr) {
      previous->next = first;
    }
    face.ring = first;
    faces.append(&face);
    return &face;
  }

 private:
  std::deque<Vertex> m_vertexStore;
  std::deque<Face> m_faceStore;
  std::deque<Edge> m_edgeStore;
};

// The polyhedral model of a solid body.
class SolidModel {
 public:
  std::deque<Body> bodies;  // component bodies, in order
  VLSolidBody& owner;       // the solid body that holds this model

  explicit SolidModel(VLSolidBody& ownerBody) : owner(ownerBody) {}
  SolidModel(const SolidModel&) = delete;
  SolidModel& operator=(const SolidModel&) = delete;

  // Appends an empty component body and returns it.
  Body& addBody() { return bodies.emplace_back(); }

  // Fills `statistics` completely from the model. Computes (and stores) the
  // plane of every face, so it must not run concurrently with another
  // computation or change on the same model. Provided by OrvVlUtility.
  // Failure: std::bad_alloc when a plane record cannot be created;
  // `statistics` is then left as it was.
  ORVVL_SOLIDMODELING_API void computeStatistics(VLSolidBodyStatistics& statistics) const;
};

class VLSolidBody {
 public:
  SolidModel model{*this};

  VLSolidBody() = default;
  VLSolidBody(const VLSolidBody&) = delete;
  VLSolidBody& operator=(const VLSolidBody&) = delete;
};

// The library's shared body with an empty model, returned by
// VLSolidBodyManager::getBody for an index out of range. Lives from library
// load to unload. Provided by OrvVlUtility.
extern ORVVL_SOLIDMODELING_API VLSolidBody defaultBody;

// Loaded files and the solid bodies made from them.
class VLSolidBodyManager {
 public:
  std::vector<Common::VLString> fileNames;  // in the manager's order
  std::vector<std::uint32_t> fileValues;    // one per file name, same position
  std::deque<VLSolidBody> solidBodies;      // addressed by index from 0

  VLSolidBodyManager() = default;
  VLSolidBodyManager(const VLSolidBodyManager&) = delete;
  VLSolidBodyManager& operator=(const VLSolidBodyManager&) = delete;

  // Appends an empty solid body and returns it.
  VLSolidBody& addSolidBody() { return solidBodies.emplace_back(); }

  // The body at `index`, or defaultBody when index >= solidBodies.size().
  // Provided by OrvVlUtility.
  ORVVL_SOLIDMODELING_API const VLSolidBody& getBody(std::size_t index) const;
};

}  // namespace Orvane::Vistrel::SolidModeling

#endif  // ORVVL_SOLIDMODELING_VLSOLIDBODY_H
