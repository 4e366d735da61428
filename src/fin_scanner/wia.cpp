/*
 * Lists and scans with local scanners by running two shell scripts around scanimage. Each run
 * writes its script into a private folder, starts /bin/sh on it with the request in environment
 * variables, and collects standard output. Listing turns each output line into a Scanner. Scanning
 * also makes a page folder, reads the images the script left there, and takes the outcome from the
 * last line printed: OK, STOP or ERR. Folders are removed before the results are returned, so
 * pages are handed on as bytes in memory, not as paths.
 */
#include "fin_scanner/wia.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "fin_core/text.h"
#include "fin_scanner/fd.h"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace fin_scanner {
namespace fs = std::filesystem;

namespace {

// Both scripts take what they act on from scanimage's own answers; what comes from the
// environment is only compared, or checked to be digits, never evaluated, and every value
// reaches scanimage quoted as one argument.
constexpr std::string_view kListScript = R"SH(set -f
command -v scanimage >/dev/null 2>&1 || exit 0
tab=$(printf '\t')
lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }
# Network scanners are listed by the discovery, not here.
timeout 20 scanimage -f "%d$tab%v %m%n" </dev/null 2>/dev/null | while IFS= read -r line; do
  dev=${line%%"$tab"*}
  name=${line#*"$tab"}
  [ "$name" = "$line" ] && name=
  case $dev in ''|escl:*|airscan:*) continue ;; esac
  sources=$(timeout 10 scanimage -d "$dev" -A </dev/null 2>/dev/null |
    sed -n 's/^[[:space:]]*--source[[:space:]]\{1,\}\(.*[^[:space:]]\)[[:space:]]\{1,\}\[.*\]$/\1/p' |
    head -n 1)
  caps=0
  IFS='|'
  for s in $sources; do
    case $(lower "$s") in
      *duplex*) caps=$((caps | 5)) ;;
      *adf*|*feeder*|*document*) caps=$((caps | 1)) ;;
      *flatbed*|*platen*|*glass*) caps=$((caps | 2)) ;;
    esac
  done
  unset IFS
  [ "$caps" -eq 0 ] && caps=2
  printf '%s\t%s\t%s\n' "$dev" "$name" "$caps"
done
)SH";

// Finds the device, chooses its options, scans into the page folder and ends with one status line.
// The device is matched without regard to case, but scanimage gets its own spelling. For the
// sources "Flatbed|ADF|ADF Duplex", a one-sided feeder scan picks "ADF" and a duplex one "ADF
// Duplex"; with no matching feeder source, just one page is scanned. An exit status of 7 after at
// least one page only means that the feeder ran empty, so it is reported as OK; with no page it
// becomes ERR 80210003, which wia_error reads as no paper.
constexpr std::string_view kScanScript = R"SH(set -f
lower() { printf '%s' "$1" | tr '[:upper:]' '[:lower:]'; }
want=$(lower "$VANTRY_WIA_DEVICE")
dev=
if [ -n "$want" ] && command -v scanimage >/dev/null 2>&1; then
  list=$(timeout 20 scanimage -f '%d%n' </dev/null 2>/dev/null)
  while IFS= read -r d; do
    case $d in ''|escl:*|airscan:*) continue ;; esac
    [ "$(lower "$d")" = "$want" ] && dev=$d
  done <<EOF
$list
EOF
fi
if [ -z "$dev" ]; then echo "ERR UNKNOWN"; exit 0; fi
# scanimage reads its batch name as a printf format: pages are named relative to their folder.
cd -- "$VANTRY_WIA_OUT" 2>/dev/null || { echo "ERR NO PAGE FOLDER"; exit 0; }
opts=$(timeout 20 scanimage -d "$dev" -A </dev/null 2>/dev/null)
values() {
  printf '%s\n' "$opts" |
    sed -n "s/^[[:space:]]*--$1[[:space:]]\{1,\}\(.*[^[:space:]]\)[[:space:]]\{1,\}\[.*\]\$/\1/p" |
    head -n 1
}
# The first value of the |-list whose lower-case form is of the kind.
pick() {
  IFS='|'
  for v in $1; do
    l=$(lower "$v")
    hit=
    case $2 in
      duplex) case $l in *duplex*) hit=1 ;; esac ;;
      feeder) case $l in *duplex*) ;; *adf*|*feeder*|*document*) hit=1 ;; esac ;;
      glass) case $l in *flatbed*|*platen*|*glass*) hit=1 ;; esac ;;
      color) case $l in *color*|*colour*) hit=1 ;; esac ;;
      gray) case $l in *gray*|*grey*) hit=1 ;; esac ;;
    esac
    if [ -n "$hit" ]; then unset IFS; printf '%s' "$v"; return; fi
  done
  unset IFS
}
sources=$(values source)
source=
feeding=0
if [ "$VANTRY_WIA_FEEDER" = 1 ]; then
  [ "$VANTRY_WIA_DUPLEX" = 1 ] && source=$(pick "$sources" duplex)
  [ -n "$source" ] || source=$(pick "$sources" feeder)
  [ -n "$source" ] && feeding=1
else
  source=$(pick "$sources" glass)
fi
if [ "$VANTRY_WIA_COLOR" = 1 ]; then mode=$(pick "$(values mode)" color)
else mode=$(pick "$(values mode)" gray); fi
dpi=$VANTRY_WIA_DPI
case $dpi in ''|*[!0-9]*) dpi=300 ;; esac
count=1
if [ "$feeding" = 1 ]; then
  count=$VANTRY_WIA_MAX
  case $count in ''|*[!0-9]*) count=1 ;; esac
fi
set -- -d "$dev" --format=jpeg
[ -n "$(values resolution)" ] && set -- "$@" --resolution "$dpi"
[ -n "$source" ] && set -- "$@" --source "$source"
[ -n "$mode" ] && set -- "$@" --mode "$mode"
scanimage "$@" --batch=page%04d.jpg --batch-count="$count" </dev/null >/dev/null 2>&1
rc=$?
n=$(ls | grep -c '^page[0-9]*\.jpg$')
# scanimage ends with the SANE status of what stopped it.
case $rc in
  2) code=80210064 ;;
  3) code=80210006 ;;
  6) code=80210002 ;;
  7) code=80210003 ;;
  8) code=80210016 ;;
  9) code=80210005 ;;
  1) code=SANE_STATUS_UNSUPPORTED ;;
  4) code=SANE_STATUS_INVAL ;;
  5) code=SANE_STATUS_EOF ;;
  10) code=SANE_STATUS_NO_MEM ;;
  11) code=SANE_STATUS_ACCESS_DENIED ;;
  *) code="EXIT STATUS $rc" ;;
esac
if [ "$rc" -eq 0 ] || { [ "$rc" -eq 7 ] && [ "$n" -gt 0 ]; }; then
  echo "OK $n"
elif [ "$n" -gt 0 ]; then
  echo "STOP $code"
else
  echo "ERR $code"
fi
)SH";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// An unset or empty TMPDIR falls back to /tmp. A relative one is made absolute, because the scan
// script changes its working directory; if that fails, the path is used as it is.
fs::path temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  std::error_code failed;
  fs::path absolute = fs::absolute(root, failed);
  return failed ? root : absolute;
}

// A fresh folder only this user can enter (mode 0700), named prefix + a random tail.
std::expected<fs::path, std::string> make_private_folder(std::string_view prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and name holds
  // the real path afterwards. The caller has to remove the folder.
  std::string name = (temp_root() / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    return std::unexpected(fmt::format("could not make a temporary folder: {}", errno_text(errno)));
  }
  return fs::path(name);
}

// Errors are ignored: a folder that can't be removed must not turn a finished scan into a failure.
void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

using detail::Fd;

// The inherited environment with the pairs replacing variables of the same names.
std::vector<std::string> child_environment(const std::vector<EnvPair>& env) {
  // Inherited variables with a name in env are left out rather than overridden, because with
  // duplicates it would be unclear which value the shell takes.
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::none_of(env, [&](const EnvPair& p) { return p.name == name; })) {
      out.emplace_back(text);
    }
  }
  for (const auto& pair : env) out.push_back(pair.name + "=" + pair.value);
  return out;
}

// Runs /bin/sh on the script file; its standard output, or the system's error text.
std::expected<std::string, std::string> run_shell(const fs::path& script,
                                                  const std::vector<EnvPair>& env) {
  int out_pipe[2];
  // Close-on-exec keeps the pipe ends out of other children started meanwhile, which would hold
  // them open and delay the end of the output. The dup2 actions below give the script its own
  // copies as 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd out_read(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd err_read(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  // The pointers lead into env_text, which must stay unchanged until the spawn; the list ends with
  // a null pointer.
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::string path = script.string();
  char* argv[] = {shell.data(), path.data(), nullptr};

  // The script's pipelines rely on the usual SIGPIPE, whatever this process ignores or blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and need not set errno.
  if (spawned != 0) return std::unexpected(errno_text(spawned));
  // This process has to give up its write ends before reading, or neither pipe would ever report
  // its end and the loop below would not finish.
  out_write.reset();
  err_write.reset();

  // Both pipes are drained together, so a chatty standard error can never stall the script.
  std::string output;
  char buffer[8192];
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a pipe whose writer has gone may report only a hang-up,
      // and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // poll skips negative descriptors, so the finished pipe drops out while the other is still
        // drained.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      // Only standard output is kept; standard error is read and thrown away.
      if (i == 0) output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  int status = 0;
  // Reaps the child so that no zombie remains. Its exit status is not used, since callers judge a
  // run by the text it printed.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return fin_core::text::to_valid_utf8(output);
}

// Lines split at line feeds, a carriage return before a line feed dropped, no empty last line.
std::vector<std::string_view> output_lines(std::string_view output) {
  // The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", an
  // empty line and "b".
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // A last line without a line feed keeps its carriage return, if it has one.
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    output.remove_prefix(end + 1);
  }
  return lines;
}

// Accepts decimal digits after at most one plus sign, and the whole text must be used up: "+7"
// gives 7, while an empty text, "-1", "7x" or a number too large for T gives nothing.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  return fin_core::text::trim(text);
}

}  // namespace

// The script prints a line per device with its id, name and capability bits, separated by tabs.
// Without scanimage it prints nothing and ends normally, so wia_devices returns an empty list
// rather than an error.
std::string_view wia_list_script() {
  return kListScript;
}
std::string_view wia_scan_script() {
  return kScanScript;
}

std::expected<std::string, std::string> run_wia_script(std::string_view script,
                                                       const std::vector<EnvPair>& env) {
  // A private folder per run: a fixed name in the shared temporary folder would let another
  // user plant the script, and one folder per run keeps runs at the same time apart.
  auto folder = make_private_folder(fmt::format("vantry-wia-{}-", ::getpid()));
  if (!folder) return std::unexpected(std::move(folder.error()));
  const fs::path file = *folder / "wia.sh";
  // Starts out holding an empty string, which counts as success, so the script runs unless the
  // write below puts an error here.
  std::expected<std::string, std::string> result;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(script.data(), static_cast<std::streamsize>(script.size()));
    // Closing flushes the stream, so a write that fails only then, as on a full disk, is noticed
    // before the shell reads half a script.
    out.close();
    if (!out) {
      result = std::unexpected(fmt::format("could not write the scanner script {}", file.string()));
    }
  }
  if (result) result = run_shell(file, env);
  remove_folder(*folder);
  return result;
}

// Reads one line of the list script. For "test:0", "Desk" and "5" between tabs it gives the id
// "wia:test:0", a feeder with duplex and no glass.
std::optional<Scanner> parse_wia_devices(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  std::string_view fields[3];
  for (auto& field : fields) {
    const std::size_t tab = line.find('\t');
    field = line.substr(0, tab);
    // Fields that are missing stay empty and get their defaults below: a line with only an id
    // becomes "Scanner" with glass.
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  const std::string_view id = trimmed(fields[0]);
  if (id.empty()) return std::nullopt;
  const std::string_view name = trimmed(fields[1]);
  // Bit 1 stands for a feeder, 2 for glass and 4 for duplex. The script sets 5 for a duplex
  // source, as that implies a feeder; a missing or unreadable number counts as glass only.
  const std::uint32_t caps = read_unsigned<std::uint32_t>(trimmed(fields[2])).value_or(2);
  Scanner scanner;
  scanner.id = "wia:" + std::string(id);
  scanner.name = name.empty() ? std::string("Scanner") : std::string(name);
  scanner.connection = "This computer";
  scanner.feeder = (caps & 1U) != 0;
  scanner.duplex = (caps & 5U) == 5U;
  // Glass is denied only to a scanner that has a feeder and no glass bit, so a device with neither
  // bit still offers a source.
  scanner.glass = !((caps & 1U) != 0 && (caps & 2U) == 0);
  return scanner;
}

std::expected<std::vector<Scanner>, ScanError> wia_devices() {
  auto output = run_wia_script(kListScript, {});
  if (!output) return std::unexpected(ScanError::other(std::move(output.error())));
  std::vector<Scanner> scanners;
  // Lines without an id are skipped, so one bad line doesn't lose the rest of the list.
  for (std::string_view line : output_lines(*output)) {
    if (auto scanner = parse_wia_devices(line)) scanners.push_back(std::move(*scanner));
  }
  return scanners;
}

// Builds the variables that the scan script reads, under the same names. VANTRY_WIA_MAX limits a
// feeder run to 200 pages; a scan from the glass takes one page whatever it says.
std::vector<EnvPair> wia_environment(std::string_view device_id, const fs::path& page_folder,
                                     const Scanner& scanner, const ScanOptions& options) {
  // With the automatic source a feeder wins over the glass when the scanner has both, and is also
  // assumed when it reports neither.
  const bool feeder = options.source == Source::feeder ||
                      (options.source == Source::auto_ && (scanner.feeder || !scanner.glass));
  // A request for 75 dpi becomes 150, and one for 1200 becomes 600.
  const std::uint32_t dpi = std::clamp<std::uint32_t>(options.dpi, 150, 600);
  return {
      {"VANTRY_WIA_DEVICE", std::string(device_id)},
      {"VANTRY_WIA_OUT", page_folder.string()},
      {"VANTRY_WIA_FEEDER", feeder ? "1" : "0"},
      {"VANTRY_WIA_DUPLEX", options.duplex && scanner.duplex ? "1" : "0"},
      {"VANTRY_WIA_COLOR", options.color ? "1" : "0"},
      {"VANTRY_WIA_DPI", std::to_string(dpi)},
      {"VANTRY_WIA_MAX", "200"},
  };
}

// The device_id is scanimage's own name, without the "wia:" prefix, because the script looks it up
// in scanimage's list; a name not found there ends as UnknownScanner. A jam after three pages
// prints "STOP 80210002" and returns those pages with the jam text in stopped, while a jam before
// the first page prints "ERR 80210002" and returns the error.
std::expected<ScannedPages, ScanError> wia_scan(std::string_view device_id, const Scanner& scanner,
                                                const ScanOptions& options) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  auto folder = make_private_folder(
      fmt::format("vantry-scan-{}-{}-", ::getpid(), ms < 0 ? 0 : static_cast<long long>(ms)));
  if (!folder) return std::unexpected(ScanError::other(std::move(folder.error())));
  auto output = run_wia_script(kScanScript, wia_environment(device_id, *folder, scanner, options));
  // The pages have to be in memory before the folder goes, and the folder goes before the output
  // is checked, so a failed run leaves nothing behind.
  std::vector<std::string> pages = read_wia_pages(*folder);
  remove_folder(*folder);
  if (!output) return std::unexpected(ScanError::other(std::move(output.error())));

  WiaStatus status = wia_status(*output);
  switch (status.kind) {
    case WiaStatus::Kind::Finished:
      // Decided by the files that were read, not by the count the script printed.
      if (pages.empty()) return std::unexpected(ScanError::other("no pages came back"));
      return ScannedPages{std::move(pages), std::nullopt};
    case WiaStatus::Kind::Stopped:
      return ScannedPages{std::move(pages), wia_error(status.code).text()};
    case WiaStatus::Kind::Failed:
      break;
  }
  return std::unexpected(wia_error(status.code));
}

// Returns an empty list when the folder can't be opened, and leaves out files that can't be
// opened. Only names ending in ".jpg" are taken.
std::vector<std::string> read_wia_pages(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (const fs::directory_entry& entry : it) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  // A directory is listed in no fixed order. The script numbers pages with four digits, so sorting
  // by name gives the scan order: page0009.jpg comes before page0010.jpg.
  std::ranges::sort(files);
  std::vector<std::string> pages;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) continue;
    pages.push_back(std::move(bytes));
  }
  return pages;
}

// Only the last line that isn't blank counts, so other output before it does no harm.
WiaStatus wia_status(std::string_view output) {
  std::optional<std::string_view> last;
  for (std::string_view line : output_lines(output)) {
    if (!trimmed(line).empty()) last = trimmed(line);
  }
  if (!last) return {WiaStatus::Kind::Failed, 0, "no answer"};
  if (last->starts_with("OK ")) {
    auto count = read_unsigned<std::uint64_t>(trimmed(last->substr(3)));
    // An unreadable count becomes 0 and the run still counts as finished.
    return {WiaStatus::Kind::Finished, count.value_or(0), {}};
  }
  if (last->starts_with("STOP ")) {
    return {WiaStatus::Kind::Stopped, 0, std::string(trimmed(last->substr(5)))};
  }
  if (last->starts_with("ERR ")) {
    return {WiaStatus::Kind::Failed, 0, std::string(trimmed(last->substr(4)))};
  }
  // An unknown last line is a failure with the whole line as its code, so wia_error can show it to
  // the user.
  return {WiaStatus::Kind::Failed, 0, std::string(*last)};
}

// Turns the code of a STOP or ERR line into the shared error kinds, whatever its case or
// surrounding blanks. A code with no kind of its own is shown in capitals: "no answer" gives "the
// scanner driver reported NO ANSWER".
ScanError wia_error(std::string_view code) {
  using K = ScanError::Kind;
  const std::string upper = fin_core::text::to_upper(trimmed(code));
  if (upper == "80210003") return {K::NoPaper, {}};
  if (upper == "80210002") return {K::Jam, {}};
  if (upper == "80210006") return {K::Busy, {}};
  if (upper == "80210016") return {K::CoverOpen, {}};
  if (upper == "80210005" || upper == "80210015") return {K::Offline, {}};
  if (upper == "80210064") return ScanError::other("the scan was cancelled");
  if (upper == "UNKNOWN") return {K::UnknownScanner, {}};
  return ScanError::other("the scanner driver reported " + upper);
}

}  // namespace fin_scanner
