#include "Stream/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

// Descriptors are first moved this high in the child, so that putting them in place never
// overwrites one still to be placed.
constexpr int kScratchBase = 64;
constexpr size_t kMaxDescriptors = 16;

// What the child does between fork and exec. Only system calls: the parent has other threads,
// whose locks may be held in this copy of its memory.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    const int* descriptors;
    int count;
    int status;       // close-on-exec; carries errno back when exec fails
    rlim_t dataBytes; // 0: no limit
};

[[noreturn]] void runChild(const ChildSetup& setup)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != setup.parent)
        ::_exit(127); // the parent was gone before the line above took effect
    // Its own process group: terminal signals meant for Vistrel do not reach it, and ending the
    // group ends whatever it started too.
    ::setpgid(0, 0);
    // The parent blocked every signal around fork; the program starts with none blocked and
    // every signal at its default.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.dataBytes > 0) {
        const rlimit limit{setup.dataBytes, setup.dataBytes};
        ::setrlimit(RLIMIT_DATA, &limit);
    }

    int error = 0;
    const int status = ::fcntl(setup.status, F_DUPFD_CLOEXEC, kScratchBase + setup.count);
    int scratch[kMaxDescriptors];
    for (int i = 0; i < setup.count && status >= 0 && error == 0; ++i) {
        const int source = setup.descriptors[i] >= 0 ? setup.descriptors[i] : ::open("/dev/null", O_RDWR);
        scratch[i] = source >= 0 ? ::fcntl(source, F_DUPFD, kScratchBase + i) : -1;
        if (scratch[i] < 0)
            error = errno;
    }
    for (int i = 0; i < setup.count && status >= 0 && error == 0; ++i)
        if (::dup2(scratch[i], i) < 0)
            error = errno;
    if (status < 0) {
        error = errno;
    } else if (error == 0) {
        ::close_range(unsigned(setup.count), unsigned(status - 1), 0);
        ::close_range(unsigned(status + 1), ~0U, 0);
        ::execve(setup.program, setup.argv, setup.envp);
        error = errno;
    }
    [[maybe_unused]] const auto written = ::write(status >= 0 ? status : setup.status, &error, sizeof error);
    ::_exit(127);
}

} // namespace

ChildProcess::Started ChildProcess::spawn(const Options& options)
{
    Started started;
    if (options.descriptors.size() > kMaxDescriptors) {
        started.error = EINVAL;
        return started;
    }
    // Everything the child needs is made before fork.
    std::vector<QByteArray> words{QFile::encodeName(options.program)};
    for (const QString& argument : options.arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> variables;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        if (!withheldVariables().contains(QString::fromLocal8Bit(name)))
            variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    UniqueFd status, statusEnd;
    if (!makePipe(status, statusEnd)) {
        started.error = errno;
        return started;
    }
    const ChildSetup setup{words.front().constData(),
                           argv.data(),
                           envp.data(),
                           ::getpid(),
                           options.descriptors.data(),
                           int(options.descriptors.size()),
                           statusEnd.get(),
                           rlim_t(options.dataBytes)};
    // No signal handler of Vistrel's may run in the child before it has reset them all.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(setup);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        started.error = forkError;
        return started;
    }
    statusEnd.reset();

    // The status pipe closes when exec succeeds, or brings its errno.
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(status.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof childError)) {
        reap(pid);
        started.error = childError;
        return started;
    }
    started.pid = pid;
    // The system call itself: glibc 2.36 declares its wrapper without C linkage.
    started.pidfd = UniqueFd(int(::syscall(SYS_pidfd_open, pid, 0)));
    return started;
}

const QStringList& ChildProcess::withheldVariables()
{
    static const QStringList names{QStringLiteral("VISTREL_TOKEN")};
    return names;
}

std::optional<int> ChildProcess::reap(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid ? std::optional<int>(status) : std::nullopt;
}

int ChildProcess::terminationCode(std::optional<int> status)
{
    if (!status)
        return -1;
    if (WIFEXITED(*status))
        return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status))
        return WTERMSIG(*status);
    return -1;
}

void ChildProcess::signal(pid_t pid, int signal)
{
    // The child leads its own process group; until it is reaped its id names that group.
    if (::kill(-pid, signal) != 0)
        ::kill(pid, signal);
}

bool ChildProcess::makePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd = UniqueFd(ends[0]);
    writeEnd = UniqueFd(ends[1]);
    return readEnd.raiseAboveStdio() && writeEnd.raiseAboveStdio();
}
