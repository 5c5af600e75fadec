// Runs a program the way a person would from a shell: in a folder, with
// arguments, optional standard input and extra environment, and hands back
// its exit status and everything it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vela::testing_support {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& folder = ".", const std::string& input = "",
                            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    char outName[] = "/tmp/vela-run-out-XXXXXX";
    char errName[] = "/tmp/vela-run-err-XXXXXX";
    char inName[] = "/tmp/vela-run-in-XXXXXX";
    const int outFd = mkstemp(outName), errFd = mkstemp(errName), inFd = mkstemp(inName);
    // Appending, so that a program that opens /dev/stdout again (a trace)
    // keeps its lines in order with what it prints.
    fcntl(outFd, F_SETFL, O_APPEND);
    if (!input.empty() && write(inFd, input.data(), input.size()) < 0) return {};
    lseek(inFd, 0, SEEK_SET);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(folder.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    close(outFd);
    close(errFd);
    close(inFd);
    r.out = slurp(outName);
    r.err = slurp(errName);
    unlink(outName);
    unlink(errName);
    unlink(inName);
    return r;
}

}  // namespace vela::testing_support
