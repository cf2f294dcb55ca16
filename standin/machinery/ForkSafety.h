// Locks of the stand-in that a child made by fork() must not inherit held:
// fork copies only the calling thread, so a lock that another thread held at
// that moment would stay held in the child for good.
#pragma once

#include <functional>
#include <mutex>

namespace dorv_standin {

// Makes fork() take `lock` first and release it in parent and child alike,
// so the child gets it free and in a consistent state. `lock` must live for
// the rest of the process. The locks are taken in the order of these calls;
// none of them is ever held while another is taken. No-op without fork.
void KeepFreeAcrossFork(std::mutex& lock);

// Runs `inChild` in the child right after fork(), while the locks are still
// held by the forking thread. No-op without fork.
void OnForkChild(std::function<void()> inChild);

} // namespace dorv_standin
