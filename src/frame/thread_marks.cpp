/*
 * Gives each thread its own ThreadMarks, created at first use.
 */
#include "frame/thread_marks.h"

ThreadMarks &thread_marks() {
  thread_local ThreadMarks marks;
  return marks;
}
