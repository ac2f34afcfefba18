// WAV files past 4 GiB. A RIFF header says its sizes in 32 bits, so a
// longer file would name sizes it does not have; RF64 (EBU Tech 3306) says
// them in 64 bits, in a "ds64" chunk right after the header. The stems
// stream out and their length is not known when the header is written, and
// reserving room for a ds64 chunk in every file (as the media library's
// rf64=auto does, with a JUNK chunk) would change the bytes of every small
// file: instead the one file that passed 4 GiB gets its new header once it
// is complete, its data moved up by the few bytes the header grows.
#pragma once

// Rewrites the complete WAV file at path as RF64 when its size does not fit
// a RIFF header (more than 4 GiB + 8 bytes); leaves any smaller file as it
// is. The chunks before the data are kept, but for "fact", whose 32-bit
// count ds64 replaces. Returns 0, or -errno (-EINVAL for a file that is not
// a WAV file this writer made).
int wav_to_rf64_if_large(const char *path);
