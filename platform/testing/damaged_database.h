#pragma once
// A database file damaged as a disk fault would damage it, for the tests of the readers.
//
//   zeroPageInTheMiddleOf(run.file("film/movie.dat"), "", "movlist_movNo_updateTime");
//
// One page in the middle of a b-tree (an index or a table, by its name) is overwritten
// with zeros. The b-tree is rebuilt at the end of the file first, so that its pages are
// known; the file holds the same rows as before (a table's implicit rowids are
// renumbered in their order). A keyed file takes its passphrase. Give the b-tree enough
// rows for three pages or more: a read then meets the zeroed page after rows of earlier
// pages. Returns the page's number; 0, with a test failure, when it could not be done.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform::testing {

std::uint32_t zeroPageInTheMiddleOf(const std::filesystem::path& file, std::string_view password,
                                    std::string_view btree);

}  // namespace platform::testing
