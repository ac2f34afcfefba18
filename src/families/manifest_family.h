// The entry points of a family whose whole set is one manifest-described
// folder (htdemucs, scnet): the manifest parsed into the family's Set, which
// describes every stem and is what the family loads.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "families/factory.h"
#include "frame/frame.h"

template <class Set, int (*Parse)(const char *, yyjson_val *, Set *)>
int describe_manifest_family(const FamilyLoad &load, const char *name, FamilyDescription *out) {
  Set set;
  if (Parse(load.dir, load.manifest, &set) != 0) return -1;
  out->family = name;
  out->layout = set.sources;
  out->stems = (1u << set.sources.count) - 1;
  return 0;
}

// Family has a default constructor and `int load(Set &&, int threads)`,
// returning 0 or -1 with the message.
template <class Family, class Set, int (*Parse)(const char *, yyjson_val *, Set *)>
std::unique_ptr<ModelFamily> load_manifest_family(const FamilyLoad &load) {
  Set set;
  if (Parse(load.dir, load.manifest, &set) != 0) return nullptr;
  auto family = std::unique_ptr<Family>(new (std::nothrow) Family);
  if (!family) {
    set_err("oom");
    return nullptr;
  }
  if (family->load(std::move(set), load.threads) != 0) return nullptr;
  return family;
}
