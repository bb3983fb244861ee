// The sync's own files in its folder of the state folder, and the notice it leaves
// for the full screen; apart from state_files.cpp since they take std::string, which
// the full screen does without.
#include <unistd.h>

#include "files.h"
#include "state.h"

std::string sync_status_path(const std::string& sync_folder, const std::string& key) {
    return sync_folder + "/" + sync_status_prefix + key + ".sqlite";
}

std::string sync_lock_path(const std::string& sync_folder, const std::string& key) {
    return sync_folder + "/lock-" + key;
}

void write_sync_notice(const std::string& sync_folder, const char* text) {
    const std::string path = sync_folder + "/" + sync_notice_name;
    if (text == nullptr) {
        unlink(path.c_str());
        return;
    }
    const std::string line = std::string(text) + "\n";
    replace_file(path.c_str(), line.data(), line.size());
}
