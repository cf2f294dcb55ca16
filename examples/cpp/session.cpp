// A C++ host's session: start the service, poll a login and take the result
// on the host's own thread through an executor, then read the member's texts.
//   cpp_session [TEXT]   prints the login result, the identifiers and the
//                        cipher of TEXT
#include "DorvKestrinMemberServiceSDK.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>

namespace kestrin = dorv::kestrin;

// The host's work queue: the service's thread posts, main runs.
class TaskQueue {
  public:
    void post(kestrin::Task task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_ready.notify_one();
    }
    // Runs the tasks that come within `limit`; false when none came.
    bool runFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ready.wait_for(lock, limit, [this] { return !m_tasks.empty(); }))
            return false;
        while (!m_tasks.empty()) {
            kestrin::Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        return true;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<kestrin::Task> m_tasks;
};

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "text to encrypt";
    if (!kestrin::initial("cpp-sample")) {
        std::cerr << "the member service did not start\n";
        return 1;
    }

    TaskQueue queue;
    int result = -1;
    // The handler runs on main, inside queue.runFor, so `result` needs no lock.
    kestrin::LoginCallback callback([&](std::int32_t code) { result = code; },
                                    [&](kestrin::Task task) { queue.post(std::move(task)); });
    if (!kestrin::loginPolling("sample-login") || !queue.runFor(std::chrono::seconds(10))) {
        std::cerr << "no login result\n";
        return 1;
    }

    std::cout << "login result: " << result << "\n";
    std::cout << "logged in: " << (kestrin::isLoggedIn() ? "yes" : "no") << "\n";
    std::cout << "member: " << kestrin::userMemberId() << "\n";
    std::cout << "machine: " << kestrin::machineId() << "\n";
    std::cout << "EncryptStringRC4: " << kestrin::encryptStringRC4(text) << "\n";
    return result == 2 ? 0 : 1;
}
