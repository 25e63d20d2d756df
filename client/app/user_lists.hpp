#pragma once
// The user-lists part of App: one user's favourites and recent launches, kept in a file of that
// user's own in the data folder. Which user and which catalog are the caller's to say; each
// answer leaves out the launches whose device or entry is not in that catalog (the file keeps
// them). Nobody signed in (an empty user): empty lists from get, an error from the two changes.
// A change that cannot be written is an error and changes nothing.
//
// Several copies of the program may run at once, each with this part of its own, so the file
// is the truth: every answer reads it again, and a change reads, changes and writes it under a
// lock between processes (`<file>.lock`), so no copy writes over what another added meanwhile.
//
// One lock, mu_: the lists as the file held them at the last read. Only the lock file is taken
// under it; it is held across a read-change-write, so the file follows the order of changes.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvanlink/app/app.hpp"
#include "orvanlink/userlists/userlists.hpp"
#include "published.hpp"

namespace orvanlink::app::detail {

class UserLists {
 public:
  explicit UserLists(const Published& pub);

  Result<userlists::Lists> get(const std::string& user, const Catalog& cat);
  // Stars only a device of `cat`; unstarring works for any.
  Result<userlists::Lists> setFavourite(const std::string& user, const Catalog& cat,
                                        std::string_view deviceId, bool on);
  // Records a launch of an entry of `cat` (an error for any other).
  Result<userlists::Lists> noteLaunch(const std::string& user, const Catalog& cat,
                                      std::string_view deviceId, std::string_view entryId);
  // The lists file of `user` ("" without a data folder).
  std::string path(std::string_view user) const;

 private:
  // Makes lists_ hold `user`'s lists from `path`; the caller holds mu_.
  Result<void> loadLocked(const std::string& user, const std::string& path);
  // Replaces `user`'s file and lists_ with `next`; the caller holds mu_ and the file's lock.
  Result<void> storeLocked(const std::string& user, const std::string& path, userlists::Lists next);

  const Published& pub_;

  std::mutex mu_;
  userlists::Lists lists_;
  // Set when that user's file was damaged and could not be moved aside: it is never written
  // over, so every change fails with this.
  std::optional<Error> stuck_;
};

}  // namespace orvanlink::app::detail
