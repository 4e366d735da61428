/*
 * Puts bytes into the library folder under a name not yet taken there. store_file first checks the
 * sub-folder and file name as text, then creates the folder and checks where it really resolves
 * to, since a symbolic link can lead elsewhere although the text looks fine. It then lists the
 * folder to choose a free name, writes a ".partial" file beside the target and renames it.
 * Failures come back as messages in the result.
 */
#include "fin_app/library_files.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "fin_ingest/library.h"

namespace fin_app::library {
namespace {

namespace fs = std::filesystem;

// The sub-folder's components, each a plain name; none when one is not.
std::optional<fs::path> relative_folder(std::string_view sub_folder) {
  fs::path out;
  std::size_t start = 0;
  // Empty parts are skipped, so "2026//Bank" gives "2026/Bank".
  while (start <= sub_folder.size()) {
    auto end = sub_folder.find('/', start);
    // The last part has no "/" after it. Ending it at the size makes the next start size + 1,
    // which ends the loop; npos + 1 would wrap to 0 and start over.
    if (end == std::string_view::npos) end = sub_folder.size();
    const std::string_view part = sub_folder.substr(start, end - start);
    if (!part.empty()) {
      if (!is_plain_file_name(part)) return std::nullopt;
      out /= fs::path(std::string(part));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool lies_inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Compares whole components: against "/lib", "/lib/a" gives "a", while "/lib2" gives "../lib2"
  // and is refused. The folder itself gives "." and doesn't count as inside.
  const fs::path relative = resolved.lexically_relative(root);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

std::expected<std::string, std::string> store_file(const fs::path& library_folder,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::string_view sub_folder,
                                                   std::string_view file_name) {
  const auto folder = relative_folder(sub_folder);
  if (!folder || !is_plain_file_name(file_name)) {
    return std::unexpected(
        fmt::format("not a name inside the library: {}/{}", sub_folder, file_name));
  }
  const fs::path target_folder = library_folder / *folder;
  std::error_code ec;
  // Made before the check below, so that links in the path exist and can be resolved.
  fs::create_directories(target_folder, ec);
  if (ec) return std::unexpected(ec.message());
  if (!lies_inside(library_folder, target_folder)) {
    return std::unexpected(fmt::format("not a folder inside the library: {}", sub_folder));
  }

  // The names already there, relative to the library.
  const std::string prefix =
      folder->generic_string().empty() ? std::string() : folder->generic_string() + "/";
  // Names carry the sub-folder prefix because unused_path is given the whole relative path to
  // compare.
  fin_ingest::library::TakenNames taken;
  for (const auto& entry : fs::directory_iterator(target_folder, ec)) {
    taken.insert(prefix + entry.path().filename().string());
  }
  if (ec) return std::unexpected(ec.message());
  const std::string relative =
      fin_ingest::library::unused_path(prefix + std::string(file_name), taken);

  const fs::path final_path = library_folder / fs::path(relative);
  fs::path partial = final_path;
  // Appends to the file name itself ("a.pdf.partial"), so the temporary file shares the target's
  // folder and the rename needs no copy.
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show up only now. The check after it also
    // covers a failed open or write.
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return std::unexpected(fmt::format("could not write {}", relative));
    }
  }
  fs::rename(partial, final_path, ec);
  if (ec) {
    // A separate code keeps the rename's error for the message.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(ec.message());
  }
  return relative;
}

}  // namespace fin_app::library
