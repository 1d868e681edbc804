/*
 * Sets up process-wide behaviour for the entry point and lends callers a thread with a larger
 * stack. install_stack_overflow_guard records the stack bounds in two globals before it installs
 * on_segv_cb, which reads them to tell an overflow from other faults.
 */
#include "app/process_entry.hpp"

#include "base/sys_error.hpp"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vexil::app {

namespace {

// The lowest address of the main thread's stack, recorded when the guard is installed; a fault
// within one guard region below it is an overflow.
std::uintptr_t main_stack_low = 0;
std::size_t main_stack_guard = 0;

void on_segv_cb(int sig, siginfo_t* info, void*) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (main_stack_low != 0 && addr < main_stack_low && addr >= main_stack_low - main_stack_guard) {
        static const char kText[] =
            "thread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n";
        (void)::write(STDERR_FILENO, kText, sizeof kText - 1);
        // With the default action restored, abort() ends the process without running a SIGABRT
        // handler set elsewhere.
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    // Any other fault: the default action, taken when the faulting instruction runs again.
    std::signal(sig, SIG_DFL);
}

} // namespace

void reopen_closed_standard_descriptors() {
    // Ascending order matters: when fd is reached, all lower numbers are already open.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        // open() takes the lowest free number, which is fd itself.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void ignore_sigpipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

// Must run on the main thread, because the bounds come from pthread_self().
void install_stack_overflow_guard() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* stack = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &stack, &size);
    pthread_attr_destroy(&attr);
    main_stack_low = reinterpret_cast<std::uintptr_t>(stack);
    // With 4096-byte pages this is 65536 bytes, so faults from main_stack_low - 65536 to
    // main_stack_low - 1 count as overflow.
    main_stack_guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) * 16;

    static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    if (::sigaltstack(&ss, nullptr) != 0) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_segv_cb;
    // SA_ONSTACK runs the handler on alt_stack, since an overflowed stack has no room for its
    // frame; SA_SIGINFO supplies the fault address.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
    ::sigaction(SIGBUS, &sa, nullptr);
}

Status run_on_big_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kBigStackBytes);
    pthread_t thread;
    const auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The thread only borrows fn; the join below keeps it valid until the body returns.
    const int err = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
    pthread_attr_destroy(&attr);
    if (err != 0) return error("unable to create thread with 8MiB stack: " + sys_error_text(err));
    pthread_setname_np(thread, "vexil-context");
    pthread_join(thread, nullptr);
    return {};
}

} // namespace vexil::app
