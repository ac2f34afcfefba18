// The length that the header of a PCM container states. The media library
// takes the duration of a WAV, Wave64 or CAF file whose data chunk claims
// more bytes than the file holds from the size of the file, so a file cut
// short (an interrupted recording or copy) would look whole; its header
// still says how long it was meant to be.
#pragma once

struct AVStream;

// The duration in seconds that the data chunk of the file at path states,
// for a stream of uncompressed samples of a RIFF/RIFX/RF64/BW64 WAV, Sony
// Wave64 or CAF file; 0 when the file is none of these, is not a regular
// file, cannot be read, or leaves its length open (a size of 0 or all ones,
// as a writer that could not go back to its header leaves it). st gives the
// sample type, channels and rate.
double pcm_stated_duration_s(const char *path, const AVStream *st);
