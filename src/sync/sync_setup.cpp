// A folder's set-up and the password: where they are kept, what they may say, and
// where a password may come from. The password itself is never written anywhere.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "files.h"
#include "state.h"
#include "sync_internal.h"
#include "text_trim.h"

namespace {

// A negative size from read_small_file counts as not found, while an empty file is found and gives
// empty text. Callers therefore look at found, not at the returned string.
std::string read_text_file(const std::string& path, bool& found) {
    char bytes[16384];
    const long size = read_small_file(path.c_str(), bytes, sizeof bytes);
    found = size >= 0;
    return size > 0 ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

// Whether the config file at path may be believed: its password-command runs as the
// user, so a file another user owns, or one others may write, could run their program.
// True, with nothing to say, when there is no file; a link is judged by the file it
// leads to, as the user may keep the config elsewhere.
bool config_is_own(const std::string& path, std::string& why) {
    struct stat status {};
    // stat rather than lstat, so owner and mode below are those of a link's target.
    if (stat(path.c_str(), &status) != 0) return true;
    if (!S_ISREG(status.st_mode)) return true;
    // Root's files pass too, so a config the system's administrator put there still works.
    if (status.st_uid != getuid() && status.st_uid != 0) {
        why = "not a file of yours: refused";
        return false;
    }
    // One write bit for group or others is enough to refuse: 0664 & 0022 leaves 0020, while 0644
    // leaves 0.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "others may write it: refused (chmod go-w)";
        return false;
    }
    return true;
}

// A relative HOME counts as none, since paths built on it would change with the working directory.
std::string home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) : std::string();
}

// The first line a command prints, read with a bound; the command runs without a
// terminal on its input, so it cannot wait for one that is not there.
bool run_password_command(const std::string& command, std::string& password, std::string& why) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Only standard output goes into the pipe; what the command writes to standard error still
        // reaches the user.
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell could not be started. _exit leaves the parent's copied stdio
        // buffers unflushed, and 127 is reported below as a failed command.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never see the end of the output once
    // the child exits.
    close(pipe_ends[1]);
    std::string out;
    char block[1024];
    ssize_t got;
    // The size is tested before each append, so out can pass 4096 by less than one block. Output
    // beyond that is left unread.
    while ((got = read(pipe_ends[0], block, sizeof block)) > 0 && out.size() < 4096)
        out.append(block, static_cast<std::size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    // Waited for after the read end is closed: a command still writing then gets SIGPIPE instead
    // of blocking on a full pipe with the parent waiting for it.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the password-command failed";
        return false;
    }
    // Without a newline, end is npos and substr takes everything. "abc\r\nxyz\n" gives "abc", as
    // the carriage return is dropped next.
    const std::size_t end = out.find('\n');
    password = out.substr(0, end);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        why = "the password-command printed no password";
        return false;
    }
    return true;
}

// Talks to /dev/tty, so it works with standard input and output redirected, and returns false when
// there is no terminal to ask on. An empty line is still an answer: true with an empty password.
bool ask_terminal(const SyncSetup& setup, std::string& password) {
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    termios was{};
    const bool is_terminal = tcgetattr(tty, &was) == 0;
    if (!is_terminal) {
        close(tty);
        return false;
    }
    termios quiet = was;
    // Echo goes off for the typed characters, but ECHONL still shows the final newline, so later
    // output starts on a fresh line. TCSAFLUSH also discards anything typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(tty, TCSAFLUSH, &quiet);
    const std::string prompt = "Password for " + setup.user + " at " + setup.url + ": ";
    if (write(tty, prompt.data(), prompt.size()) < 0) {
        tcsetattr(tty, TCSAFLUSH, &was);
        close(tty);
        return false;
    }
    char c;
    password.clear();
    while (read(tty, &c, 1) == 1 && c != '\n' && password.size() < 1024) password += c;
    tcsetattr(tty, TCSAFLUSH, &was);
    close(tty);
    return true;
}

}  // namespace

// An empty string means that sync_state_folder failed; create is handed on to it.
std::string sync_folder_of(const std::string& folder, bool create) {
    char path[PATH_MAX];
    return sync_state_folder(folder.c_str(), path, create) ? std::string(path) : std::string();
}

// Returns full paths in the order readdir gives them, which is not sorted. Nothing is created:
// with no state folder the list is just empty.
std::vector<std::string> sync_folders_with_setup() {
    std::vector<std::string> out;
    char path[PATH_MAX];
    if (!state_folder(sync_folders_name, path, false)) return out;
    DIR* folder = opendir(path);
    if (folder == nullptr) return out;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const std::string candidate = std::string(path) + "/" + entry->d_name;
        struct stat info {};
        if (stat((candidate + "/" + sync_setup_name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            out.push_back(candidate);
    }
    closedir(folder);
    return out;
}

// Sets only the keys the text names and leaves the other fields as they were, which lets
// load_setup lay two files over each other. A repeated key takes its last value. On false, the
// keys of earlier lines are already in setup.
bool parse_setup(const std::string& text, SyncSetup& setup, std::string& why) {
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line(
            trimmed(std::string_view(text).substr(start, end - start), line_blanks));
        start = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // what an editor shows.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // Only the first equals sign splits the line, so "password-command = get a=b" has the
        // value "get a=b". A # after the start of a line likewise belongs to the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            why = "line " + std::to_string(number) + ": no key = value";
            return false;
        }
        const std::string key(trimmed(std::string_view(line).substr(0, equals), line_blanks));
        const std::string value(trimmed(std::string_view(line).substr(equals + 1), line_blanks));
        if (key == "url")
            setup.url = value;
        else if (key == "user")
            setup.user = value;
        else if (key == "collection")
            setup.url = value;
        else if (key == "password-command")
            setup.password_command = value;
        else if (key == "ca-file")
            setup.ca_file = value;
        else if (key == "folder")
            setup.folder = value;
        else if (key == "password") {
            why = "a password is never kept in a file: use password-command or ~/.netrc";
            return false;
        } else {
            why = "line " + std::to_string(number) + ": unknown key " + key;
            return false;
        }
    }
    return true;
}

// Writes the address under "collection", which parse_setup reads back into url. Empty optional
// fields are left out.
std::string format_setup(const SyncSetup& setup) {
    std::string out = "folder = " + setup.folder + "\ncollection = " + setup.url + "\n";
    if (!setup.user.empty()) out += "user = " + setup.user + "\n";
    if (!setup.password_command.empty())
        out += "password-command = " + setup.password_command + "\n";
    if (!setup.ca_file.empty()) out += "ca-file = " + setup.ca_file + "\n";
    return out;
}

// Reads the folder's own set-up first, then the user's sync.conf into the same setup, so a key in
// both ends with the value from sync.conf. found tells only of the folder's own file; neither file
// has to exist for this to return true.
bool load_setup(const std::string& sync_folder, SyncSetup& setup, bool& found, std::string& why) {
    const std::string own = read_text_file(sync_folder + "/" + sync_setup_name, found);
    if (found && !parse_setup(own, setup, why)) {
        why = sync_folder + "/setup: " + why;
        return false;
    }
    std::string config_home;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        config_home = xdg;
    else if (!home_folder().empty())
        config_home = home_folder() + "/.config";
    // With neither an absolute XDG_CONFIG_HOME nor a home there is no config to look for, which is
    // no failure.
    if (config_home.empty()) return true;
    const std::string config_path = config_home + "/kalviro/sync.conf";
    // Checked before parsing, so nothing from a refused file gets into setup.
    if (!config_is_own(config_path, why)) {
        why = config_path + ": " + why;
        return false;
    }
    bool config_found = false;
    const std::string config = read_text_file(config_path, config_found);
    if (config_found && !parse_setup(config, setup, why)) {
        why = config_path + ": " + why;
        return false;
    }
    return true;
}

// Tries the sources in order: password-command, ~/.netrc, then the terminal. A password-command
// that fails ends the search, with no fall back to the others. When use_netrc comes back true,
// password is empty and the caller has to have the file read.
bool find_password(const SyncSetup& setup, std::string& password, bool& use_netrc,
                   std::string& why) {
    use_netrc = false;
    password.clear();
    // No user means no login, so an empty password is a success here.
    if (setup.user.empty()) return true;
    if (!setup.password_command.empty())
        return run_password_command(setup.password_command, password, why);
    const std::string home = home_folder();
    struct stat info {};
    if (!home.empty() && stat((home + "/.netrc").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // Any permission for group or others rules the file out: 0600 & 077 is 0, 0640 & 077 is
        // 040.
        if ((info.st_mode & 077) == 0) {
            use_netrc = true;
            return true;
        }
        // Readable by others, it is as good as published: not used, and said so.
        std::fprintf(stderr,
                     "kalviro sync: ~/.netrc is readable by others, not used (chmod 600)\n");
    }
    // What a person typed serves the whole run: the check of a new set-up and the sync
    // that follows it ask the same server, and asking twice would look like a refusal.
    static std::string typed_for;
    static std::string typed;
    // The key holds user and address, so a password typed for one account is not handed to another
    // within the same process.
    const std::string account = setup.user + " " + setup.url;
    if (!typed_for.empty() && typed_for == account) {
        password = typed;
        return true;
    }
    if (ask_terminal(setup, password)) {
        typed_for = account;
        typed = password;
        return true;
    }
    why = "no password: no password-command, no private ~/.netrc and no terminal to ask on";
    return false;
}
