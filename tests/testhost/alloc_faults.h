// Failing and counting the plug-in's own heap allocations. The test
// executable exports its own malloc family, which forwards to glibc's and,
// while hostPluginRunning() says plug-in code runs, counts each call, fails
// the armed one and keeps the live blocks to find leaks.
#ifndef ALLOC_FAULTS_H
#define ALLOC_FAULTS_H

#include <cstddef>

namespace testhost::allocfaults {

bool available();
// Bytes in live heap blocks of the whole process.
size_t heapBytesInUse();
// Starts counting for one render; `failAt` is the 1-based allocation to
// fail, 0 for none.
void arm(int failAt);
// Stops counting; returns how many allocations the plug-in made and how
// many of them are still live.
void disarm(int &allocations, int &live);

} // namespace testhost::allocfaults

#endif
