#pragma once

// How many heaps the C allocator may keep for the program's threads. GStreamer starts fresh
// streaming threads for every song, and the allocator would hand each new thread a heap of its
// own that keeps its freed memory, so resident memory climbs song after song through a night.
namespace AllocatorArenas {

// Caps the number of heaps from now on; call it first thing in main, before any thread starts.
// Answers false where the allocator has no such setting.
bool limit(int heaps);

// The number of heaps the allocator holds now, or -1 where it can't say.
int count();

} // namespace AllocatorArenas
