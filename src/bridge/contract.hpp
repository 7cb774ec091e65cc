#pragma once
// The page's side of the shell: every native command it may call, whether the command runs off
// the main thread, and the channels through which the shell pushes events. The web client keeps
// the same table in web/src/desktop/contract.ts, and a test holds the two equal.
#include <cstddef>
#include <string_view>

namespace qm::bridge {

enum class Mode { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Mode mode;
};

inline constexpr CommandSpec kCommands[] = {
    {"desktop_toggle_fullscreen", Mode::Sync},
    {"desktop_is_fullscreen", Mode::Sync},
    {"desktop_take_links", Mode::Sync},
    {"desktop_allow_frame", Mode::Sync},
    {"update_check", Mode::Async},
    {"update_download", Mode::Async},
    {"update_install_and_relaunch", Mode::Async},
    {"mpv_command", Mode::Sync},
    {"mpv_get_property", Mode::Sync},
    {"mpv_set_property", Mode::Sync},
    {"mpv_set_video_visible", Mode::Sync},
    {"now_playing_update", Mode::Sync},
    {"now_playing_clear", Mode::Sync},
    {"download_start", Mode::Sync},
    {"download_pause", Mode::Sync},
    {"download_resume", Mode::Sync},
    {"download_stop", Mode::Sync},
    {"download_finish", Mode::Sync},
    {"download_existing", Mode::Sync},
    {"files_size", Mode::Sync},
    {"files_read_text", Mode::Sync},
    {"files_list_dirs", Mode::Sync},
    {"files_disk_space", Mode::Sync},
    {"files_ensure_dir", Mode::Sync},
    {"files_write_text", Mode::Sync},
    {"files_remove", Mode::Sync},
    {"files_fetch", Mode::Async},
    {"discovery_udp", Mode::Async},
    {"discovery_interfaces", Mode::Sync},
    {"discovery_lan_probe", Mode::Sync},
    {"discovery_open_settings", Mode::Sync},
    {"nearby_call", Mode::Async},
    {"secrets_load", Mode::Async},
    {"secrets_set", Mode::Async},
    {"secrets_remove", Mode::Async},
};

inline constexpr std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// The index of the command in kCommands, or kCommandCount when the name is none of them.
constexpr std::size_t command_index(std::string_view name) {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kCommands[i].name == name) return i;
  return kCommandCount;
}

// Each is a function of window.__quillmarDesktop, except "link", which is window.__quillmarLink.
inline constexpr std::string_view kChannels[] = {"menu", "update", "mpv", "remote", "download", "nearby", "link"};

} // namespace qm::bridge
