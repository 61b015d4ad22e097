// Named-thread registry.
//
// Two departures keep a long-running box healthy. A thread that ends while an earlier registered
// thread still runs (the "STREAM PROCESS" threads never end) would otherwise keep its stack until
// program end; such finished joinable threads are joined and freed by the next registration.
// A thread created detached cannot be joined at all, so its node is dropped by the thread itself
// when it ends. Threads that are still running are joined in registration order as before.
#include "system/kel_pthread_mng.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "system/kel_debug.h"

struct ThreadEntry {
    ThreadEntry* next;
    ThreadEntry* prev;
    pthread_t tid;
    const char* name;
    void* (*entry)(void*);
    void* arg;
    bool detached;  // constant after creation
    bool finished;  // under g_lock: the entry function has returned
    bool claimed;   // under g_lock: someone is joining this node
};

static std::mutex g_lock;  // guards the list and the node flags
// A detached thread has dropped its node. Never destroyed: threads may still signal it at exit.
static std::condition_variable& g_ended = *new std::condition_variable;
static ThreadEntry g_pthread_s = {&g_pthread_s, &g_pthread_s, {},    nullptr, nullptr,
                                  nullptr,      false,        false, false};

static void unlink_node(ThreadEntry* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

static void log_return(const ThreadEntry* node) {
    Kel_Printf(LOG_INFO, "Thread %s return\n", node->name);
}

// Bookkeeping when the entry function ends, also through pthread_exit (which unwinds the stack).
struct ThreadEnd {
    ThreadEntry* node;
    ~ThreadEnd() {
        std::scoped_lock l(g_lock);
        if (!node->detached) {
            node->finished = true;
            return;
        }
        log_return(node);
        unlink_node(node);
        delete node;
        g_ended.notify_all();
    }
};

void Kel_PthreadMng_SetName(const char* name) {
    static constexpr size_t kOsNameMax = 15;  // the kernel's limit, without the terminating zero
    pthread_setname_np(pthread_self(), std::string(name).substr(0, kOsNameMax).c_str());
}

static void* thread_main(void* p) {
    auto* node = static_cast<ThreadEntry*>(p);
    // The creator links the node after pthread_create returns; wait for that before touching it.
    { std::scoped_lock l(g_lock); }
    Kel_PthreadMng_SetName(node->name);
    ThreadEnd end{node};
    return node->entry(node->arg);
}

// Joins and frees joinable threads that have already ended, so their stacks are given back.
static void reap_finished() {
    for (;;) {
        ThreadEntry* found = nullptr;
        {
            std::scoped_lock l(g_lock);
            for (ThreadEntry* n = g_pthread_s.next; n != &g_pthread_s; n = n->next) {
                if (n->finished && !n->claimed) {
                    n->claimed = true;
                    found = n;
                    break;
                }
            }
        }
        if (!found) return;
        pthread_join(found->tid, nullptr);
        Kel_PthreadMng_Del(found->tid);
    }
}

int Kel_PthreadMng_Create(const char* name, pthread_t* tid, const pthread_attr_t* attr, void* (*entry)(void*),
                          void* arg) {
    if (!entry || !name) return -1;
    reap_finished();
    auto* node = new (std::nothrow) ThreadEntry{};
    if (!node) return -1;
    node->name = name;
    node->entry = entry;
    node->arg = arg;
    int state = PTHREAD_CREATE_JOINABLE;
    if (attr) pthread_attr_getdetachstate(attr, &state);
    node->detached = state == PTHREAD_CREATE_DETACHED;

    std::scoped_lock l(g_lock);
    if (pthread_create(&node->tid, attr, thread_main, node) != 0) {
        delete node;
        return -1;
    }
    node->next = &g_pthread_s;
    node->prev = g_pthread_s.prev;
    g_pthread_s.prev->next = node;
    g_pthread_s.prev = node;
    if (tid) *tid = node->tid;
    return 0;
}

int Kel_PthreadMng_Wait() {
    std::unique_lock l(g_lock);
    while (g_pthread_s.next != &g_pthread_s) {
        ThreadEntry* first = nullptr;
        for (ThreadEntry* n = g_pthread_s.next; n != &g_pthread_s; n = n->next) {
            if (!n->detached && !n->claimed) {
                first = n;
                break;
            }
        }
        if (!first) {
            // Only detached threads (or nodes being reaped) are left: wait for them to go.
            g_ended.wait_for(l, std::chrono::milliseconds(100));
            continue;
        }
        first->claimed = true;
        pthread_t tid = first->tid;
        l.unlock();
        pthread_join(tid, nullptr);
        Kel_PthreadMng_Del(tid);
        l.lock();
    }
    return 0;
}

int Kel_PthreadMng_Del(pthread_t tid) {
    ThreadEntry* found = nullptr;
    {
        std::scoped_lock l(g_lock);
        for (ThreadEntry* n = g_pthread_s.next; n != &g_pthread_s; n = n->next) {
            // A detached thread still uses its node; it drops the node itself when it ends.
            if (pthread_equal(n->tid, tid) && !n->detached) {
                found = n;
                unlink_node(n);
                break;
            }
        }
    }
    if (!found) return -1;
    log_return(found);
    delete found;
    return 0;
}

int Kel_PthreadMng_Count() {
    std::scoped_lock l(g_lock);
    int count = 0;
    for (ThreadEntry* n = g_pthread_s.next; n != &g_pthread_s; n = n->next) count++;
    return count;
}

std::string Kel_PthreadMng_Names() {
    std::scoped_lock l(g_lock);
    std::string names;
    for (ThreadEntry* n = g_pthread_s.next; n != &g_pthread_s; n = n->next)
        names += std::string(n->name) + "\n";
    return names;
}
