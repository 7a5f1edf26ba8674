#pragma once
// What both ends of a download hold to of a file a peer offers: the plain name it may be saved
// under, and that exactly its offered number of bytes makes it whole. The guest engine applies
// them to what comes over the link, the file window to the save dialog's name, the download
// writer to what reaches the disk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ds::ps {

// the most UTF-16 units a name in a folder can have
constexpr std::size_t max_file_name = 255;

// The reduction of a file name from a peer to a plain name in a folder the user chose: no
// folders, drive, "..", control characters, marks of text direction, trailing dots or blanks, nor
// a reserved device name, and at most max_file_name units (a longer one is cut, keeping a short
// type; a cut never gives it a type it did not have).
std::wstring safe_file_name(const std::wstring& offered);

// Why `more` bytes after the `received` ones cannot belong to a file of `offered` bytes: they
// would take it past its size. Nothing when they fit.
std::optional<std::wstring> more_than_offered(std::uint64_t received, std::uint64_t more, std::uint64_t offered);
// Why a file that ended after `received` bytes is not the one of `offered` bytes. Nothing when it is whole.
std::optional<std::wstring> not_whole(std::uint64_t received, std::uint64_t offered);

} // namespace ds::ps
