// zv_local_server: the local broker and session server for running the program against (see
// scripts/run.sh). It writes the settings a client needs, prints its ports, and serves until it
// is ended or its time is up.
//
//   zv_local_server --settings FILE [--seconds N] [--first-session N] [--extra "key=value"]...
//                   [--never-close-guests] [--cut-host-after-ms N] [--features N]
//
// Its sessions may use every feature (files 1, links 2, switch view 4, clipboard 8, the
// participants' pointer 16) unless --features names fewer, as a broker's licence would.
#include "peer/local_server.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {
volatile std::sig_atomic_t ending = 0;
void on_signal(int) { ending = 1; }

// The settings file as the program writes it, UTF-16LE with its byte-order mark: the server's
// lines go into it, and whatever else it holds (the saved name, other sections) stays.
std::u16string read_settings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else {
        for (unsigned char c : bytes) text.push_back(c); // an ANSI file: Latin-1 is near enough
    }
    return text;
}

bool write_settings(const std::string& path, const std::string& ours) {
    const std::u16string text = peer::merge_settings(read_settings(path), std::u16string(ours.begin(), ours.end()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
    for (char16_t c : text) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    return static_cast<bool>(out);
}

int usage() {
    std::cerr << "usage: zv_local_server --settings FILE [--seconds N] [--first-session N] [--extra key=value]...\n"
                 "                       [--never-close-guests] [--cut-host-after-ms N] [--features N]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    std::string settings;
    long seconds = 3600;
    peer::local_server_options options;
    options.host_flags = 1 | 2 | 4 | 8 | 16;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--settings" && has_value) settings = argv[++i];
        else if (a == "--seconds" && has_value) seconds = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--first-session" && has_value)
            options.first_session = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--extra" && has_value) extra.push_back(argv[++i]);
        else if (a == "--never-close-guests") options.never_close_guests = true;
        else if (a == "--cut-host-after-ms" && has_value)
            options.cut_host_after = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--features" && has_value)
            options.host_flags = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else return usage();
    }
    if (settings.empty() || seconds <= 0) return usage();
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    peer::local_server server(options);
    std::string text = server.network_settings();
    std::string section = "[network]";
    for (const std::string& line : extra) {
        // "section:key=value" puts the line into another section; plain lines join [network]
        const auto colon = line.find(':');
        const auto equals = line.find('=');
        if (colon != std::string::npos && colon < equals) text += "[" + line.substr(0, colon) + "]\r\n" + line.substr(colon + 1) + "\r\n";
        else text += line + "\r\n";
    }
    if (!write_settings(settings, text)) {
        std::cerr << "zv_local_server: cannot write " << settings << "\n";
        return 1;
    }
    std::cout << "zv_local_server: broker on 127.0.0.1:" << server.broker_port() << ", session server on 127.0.0.1:"
              << server.session_port() << ", first session " << options.first_session << std::endl;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint32_t opened = 0, admitted = 0;
    while (!ending && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (server.sessions_opened() != opened || server.guests_admitted() != admitted) {
            opened = server.sessions_opened();
            admitted = server.guests_admitted();
            std::cout << "zv_local_server: " << opened << " session(s) opened, " << admitted << " guest(s) admitted"
                      << std::endl;
        }
    }
    const std::string report = server.report();
    if (!report.empty()) std::cout << "zv_local_server: what the peers recorded:\n" << report << std::endl;
    return 0;
}
