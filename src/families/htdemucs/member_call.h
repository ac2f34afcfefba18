// One call of a bag member's network on one window: the buffers it reads and
// writes, made once per separation with the runtime's tensors as views of
// them, so that no segment allocates; and the check that a member's graph
// takes and gives what these buffers hold.
#pragma once

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "families/htdemucs/cac_stft.h"
#include "families/htdemucs/model_manifest.h"
#include "runtime/runtime.h"

// How the members' sessions allocate a run's intermediates: several
// hundred megabytes at a run's peak with the published network, and runs of
// one session may go at once.
inline constexpr ModelMemory HTD_MODEL_MEMORY = ModelMemory::RECYCLED;

// Checks that session (of the file at path) has the inputs "mix"
// (1, 2, segment) and "spec" (1, 4, 2048, frames) and the outputs
// "spec_out" (1, sources, 4, 2048, frames) and "wave_out" (1, sources, 2,
// segment), all float (a dimension the graph leaves open passes). Returns
// 0, or -1 with "<path>: <what differs>".
int check_member_io(OrtSession *session, const char *path, int64_t segment, int sources);

class MemberCall {
 public:
  // The buffers and views for windows of `segment` samples of a network of
  // `sources` output slots. Needs a runtime share (g_mem). Returns null
  // with the message ("oom" or the runtime's).
  static std::unique_ptr<MemberCall> create(int64_t segment, int sources);
  ~MemberCall();
  MemberCall(const MemberCall &) = delete;
  MemberCall &operator=(const MemberCall &) = delete;

  // The window to separate, (2, segment), channel after channel: written by
  // the caller before run().
  float *window() { return mix_.data(); }

  // Runs session on window(), with the run options `options` (null: the
  // defaults; see SessionMaker::run_options). Afterwards stems() holds, per
  // output slot, (2, segment) samples: the temporal branch plus the inverse
  // transform of the spectral branch, the latter only for the slots with
  // wanted[slot] (the others are not to be read). Returns 0, or -1 with "<context>:
  // <runtime message>".
  int run(OrtSession *session, const OrtRunOptions *options, const bool wanted[MAX_SET_STEMS],
          const char *context);

  const float *stems() const { return wave_out_.data(); }
  float *stems() { return wave_out_.data(); }

 private:
  MemberCall(int64_t segment, int sources);

  int64_t segment_;
  int sources_;
  std::vector<float> mix_, spec_, spec_out_, wave_out_;
  CacIstft istft_;
  // mix, spec, spec_out, wave_out: views of the buffers above.
  OrtValue *values_[4] = {};
};
