// The refusal of an option a family does not take, one rule for every family.
#include "families/family.h"
#include "frame/frame.h"

int ModelFamily::refuse_mode(const FamilyRequest &request) const {
  const RequestOptions &asked = request.options;
  const char *refused = nullptr;
  // The last switch asked is named: a refinement comes after what it
  // refines (wiener after sum_to_mix), and one asking for both hears about
  // the one that would have decided it.
  for (int i = asked.n_switches - 1; i >= 0 && !refused; i--)
    if (!declares_option(options(), asked.switches[i])) refused = asked.switches[i];
  if (!refused && asked.overlap != 0 && !declares_option(options(), OVERLAP_OPTION))
    refused = OVERLAP_OPTION;
  if (!refused) return 0;
  set_err("%s models do not support %s", name(), refused);
  return -1;
}
