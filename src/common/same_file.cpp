#include "common/same_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity identity;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    identity.Exists = true;
    identity.Device = info.st_dev;
    identity.Inode = info.st_ino;
    return identity;
  }
  // Absolute first: the resolving stops at the first part that does not
  // exist, so "p" and "./p" would otherwise stay apart.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  // A name that cannot even be resolved is compared as written.
  identity.Resolved = ec ? absolute.lexically_normal().string() : resolved.string();
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.Exists != b.Exists) return false;
  if (a.Exists) return a.Device == b.Device && a.Inode == b.Inode;
  return a.Resolved == b.Resolved;
}

bool SameFile(const std::string& a, const std::string& b) { return SameFile(IdentityOf(a), IdentityOf(b)); }

Status OutputsApart(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  for (const NamedFile& out : outputs) {
    if (out.Path.empty()) continue;
    const FileIdentity written = IdentityOf(out.Path);
    for (const NamedFile& in : inputs) {
      if (!in.Path.empty() && SameFile(written, IdentityOf(in.Path))) {
        return Refuse(StatusCode::kSameFile, std::string(out.Role) + " " + out.Path + " is the same file as " +
                                                 in.Role + " " + in.Path + ": an output must not replace an input");
      }
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const NamedFile& a = outputs[i];
      const NamedFile& b = outputs[j];
      if (!a.Path.empty() && !b.Path.empty() && SameFile(a.Path, b.Path)) {
        return Refuse(StatusCode::kSameFile, std::string(a.Role) + " " + a.Path + " and " + b.Role + " " + b.Path +
                                                 " are the same file: each output needs its own");
      }
    }
  }
  return {};
}
