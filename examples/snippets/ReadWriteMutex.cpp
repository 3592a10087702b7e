// README example: a cache behind a reader-writer mutex, read under a scope
// lock that upgrades to a writer on a miss.
// [readme]
#include <Utility/Threading/VLReadWriteMutex.h>

#include <cstdio>
#include <map>
#include <string>

namespace Threading = Orvane::Vistrel::Utility::Threading;

Threading::VLReadWriteMutex g_cacheMutex;
std::map<std::string, std::size_t> g_cache;  // guarded by g_cacheMutex

std::size_t cachedLength(const std::string& key) {
  Threading::VLReadWriteMutex::ScopeLock lock(g_cacheMutex, false);  // a reader, among others
  auto found = g_cache.find(key);
  if (found == g_cache.end()) {
    if (!lock.upgradeToWriter()) {
      found = g_cache.find(key);  // released on the way: another writer may have stored it
    }
    if (found == g_cache.end()) {
      found = g_cache.emplace(key, key.size()).first;
    }
  }
  return found->second;
}  // the scope lock releases its hold, a reader's or a writer's

int main() { std::printf("%zu %zu\n", cachedLength("mesh"), cachedLength("mesh")); }
// [readme end]
