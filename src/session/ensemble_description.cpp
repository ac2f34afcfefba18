// What several sets make together, as hosts read it.
#include "session/ensemble_description.h"

#include <cstring>
#include <new>

#include "constants.h"
#include "engine/ensemble_layout.h"
#include "session/models_handle.h"

namespace {

// Whether mode is one of the family's options, a list that ends at a null entry; a family with no
// list takes no mode.
bool takes(const FamilyDescription &d, const char *mode) {
  for (const char *const *option = d.options; option && *option; option++)
    if (std::strcmp(*option, mode) == 0) return true;
  return false;
}

// Appends one set as an object. The folder and stem names are copied into the document, while the
// family name is referenced as given, so that string must outlive the writing. The stems listed
// are the layout's names whose bit is set in the set's stems mask, in layout order: mask 0b101
// over three names lists the first and the third.
void add_set(yyjson_mut_doc *doc, yyjson_mut_val *sets, const DescribedSet &set) {
  yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, sets);
  yyjson_mut_obj_add_strcpy(doc, item, "dir", set.dir.c_str());
  yyjson_mut_obj_add_str(doc, item, "family", set.description.family);
  yyjson_mut_obj_add_real(doc, item, "weight", set.weight);
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, item, "stems");
  const StemLayout &layout = set.description.layout;
  for (int s = 0; s < layout.count; s++)
    if (set.description.stems & (1u << s)) yyjson_mut_arr_add_strcpy(doc, stems, layout.names[s]);
}

}  // namespace

int add_ensemble_description(yyjson_mut_doc *doc, yyjson_mut_val *root,
                             const std::vector<DescribedSet> &sets) {
  // Only the first MAX_ENSEMBLE_MEMBERS sets go into the union layout, which every output index
  // below refers to.
  const StemLayout *layouts[MAX_ENSEMBLE_MEMBERS];
  const int count = (int)sets.size() < MAX_ENSEMBLE_MEMBERS ? (int)sets.size()
                                                            : MAX_ENSEMBLE_MEMBERS;
  for (int i = 0; i < count; i++) layouts[i] = &sets[i].description.layout;
  StemLayout layout;
  // union_layout fails with its own message when the sets together name too many stems; nothing
  // has been added to root at that point.
  if (union_layout(layouts, count, &layout) != 0) return -1;
  yyjson_mut_obj_add_str(doc, root, "family", "ensemble");
  yyjson_mut_val *items = yyjson_mut_obj_add_arr(doc, root, "sets");
  for (const DescribedSet &set : sets) add_set(doc, items, set);
  // An output is there when some set makes it.
  yyjson_mut_val *stems = yyjson_mut_obj_add_arr(doc, root, "stems");
  yyjson_mut_val *outputs = yyjson_mut_obj_add_arr(doc, root, "outputs");
  // Output o is kept when at least one set makes it: outputs_made tests that set's own layout and
  // stems against o's single bit in the union layout. Indices below layout.count are stems and go
  // into both arrays; higher ones go into outputs only.
  for (int o = 0; o < layout.outputs(); o++) {
    bool made = false;
    for (const DescribedSet &set : sets)
      made = made ||
             outputs_made(set.description.layout, set.description.stems, layout, 1u << o) != 0;
    if (!made) continue;
    if (o < layout.count) yyjson_mut_arr_add_strcpy(doc, stems, layout.output_name(o));
    yyjson_mut_arr_add_strcpy(doc, outputs, layout.output_name(o));
  }
  yyjson_mut_val *modes = yyjson_mut_obj_add_arr(doc, root, "modes");
  // sets must not be empty. Candidate modes come from the first set's options, so the result is
  // the modes every set takes, in the first set's order.
  for (const char *const *option = sets.front().description.options; option && *option; option++) {
    bool every = true;
    for (const DescribedSet &set : sets) every = every && takes(set.description, *option);
    if (every) yyjson_mut_arr_add_str(doc, modes, *option);
  }
  yyjson_mut_obj_add_int(doc, root, "sample_rate", SAMPLE_RATE);
  yyjson_mut_obj_add_int(doc, root, "channels", 2);
  return 0;
}

// A bad_alloc from building the vector or its strings is caught by the function-try-block and
// returns null.
char *ensemble_description(const ombrelt_models &models) try {
  std::vector<DescribedSet> sets;
  for (const ModelsMember &member : models.members) {
    DescribedSet set{member.dir, {}, member.weight};
    set.description.family = member.family->name();
    set.description.layout = member.family->stems();
    set.description.stems = member.family->stems_available();
    set.description.options = member.family->options();
    sets.push_back(set);
  }
  // If the document or its root cannot be made, text stays null. The written text is a separate
  // malloc'd block, so freeing the document afterwards leaves it valid.
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = doc ? yyjson_mut_obj(doc) : nullptr;
  char *text = nullptr;
  if (root) {
    yyjson_mut_doc_set_root(doc, root);
    if (add_ensemble_description(doc, root, sets) == 0)
      text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
  }
  yyjson_mut_doc_free(doc);
  return text;
} catch (const std::bad_alloc &) {
  return nullptr;
}
