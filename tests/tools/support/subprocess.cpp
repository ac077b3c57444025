/*
 * Runs a child program and collects its standard output and standard error through two pipes. The
 * constructor spawns the child, and pump moves whatever the pipes hold into out_ and err_; the
 * waiting functions are loops around pump. A descriptor of -1 marks a pipe that has ended, and an
 * empty status_ marks a child not yet reaped, the condition for signalling it.
 */
#include "support/subprocess.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tools_test {

Subprocess::Subprocess(const std::vector<std::string>& argv) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies that dup2
    // puts on 1 and 2 do not carry the flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends are closed next; while they stayed open, the read ends would never
    // report the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Subprocess::~Subprocess() {
    // Once a child is reaped its pid may belong to another process, so only an unreaped one is
    // killed.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        ::close(out_fd_);
    }
    if (err_fd_ >= 0) {
        ::close(err_fd_);
    }
}

// Does one round of reading. Returns false if both pipes have ended or poll fails, true after data
// or a plain timeout.
bool Subprocess::pump(int timeout_ms) {
    // poll ignores negative descriptors, so a finished pipe can keep its place in the array.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    const int n = ::poll(fds, 2, timeout_ms);
    if (n <= 0) {
        return n == 0;
    }
    std::string* targets[2] = {&out_, &err_};
    int* descriptors[2] = {&out_fd_, &err_fd_};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            targets[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(*descriptors[i]);
            *descriptors[i] = -1;
        }
    }
    return true;
}

// stream refers to out_ or err_, which pump extends during the loop. The whole text is searched
// each time, so output that came earlier or in pieces is found.
bool Subprocess::wait_for(const std::string& text, const std::string& stream,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (stream.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (out_fd_ < 0 && err_fd_ < 0)) {
            return false;
        }
        pump(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
    return true;
}

bool Subprocess::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(text, err_, timeout);
}

bool Subprocess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_for(text, out_, timeout);
}

void Subprocess::signal(int number) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, number);
    }
}

Finished Subprocess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are drained before waitpid, because a child blocked on a full pipe would never
    // exit.
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            break;
        }
        pump(100);
    }
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, 0) < 0) {
            if (errno == EINTR) {
                continue;
            }
            status_ = -1;
            break;
        }
        // A signal's number is added to 128 as shells do, so a child ended by SIGKILL (9) gives
        // 137.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return {*status_, out_, err_};
}

Finished run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    Subprocess process(argv);
    return process.wait(timeout);
}

} // namespace tools_test
