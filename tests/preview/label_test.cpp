/*
 * Pins the small naming rules of the preview: the label shown for an entry, the text for each
 * kind, and how a path is split into base name and extension. They are table tests on functions
 * that need no volume or file. The label and the extension follow different rules for hidden names
 * and trailing dots, so one cannot stand in for the other.
 */
#include <gtest/gtest.h>

#include "orva/preview/preview.h"
#include "preview/build.h"

namespace orva::preview {
namespace {

// The default mode has no type bits, which means a regular file.
vfs::FileInfo rec(std::string name, vfs::FileMode mode = 0644) {
  vfs::FileInfo fi;
  fi.Name = std::move(name);
  fi.Mode = mode;
  return fi;
}

TEST(KindLabel, FirstMatchingRuleWins) {
  // The type decides before the name, so a directory called x.go is no Go file. For regular files
  // tar.gz is kept whole if something precedes it: x.tar.gz gives "tar.gz", but .tar.gz gives
  // "gz". A leading dot alone starts no extension, and lower-casing covers letters beyond ASCII.
  const std::vector<std::pair<vfs::FileInfo, std::string>> cases = {
      {rec("src", vfs::TypeDir | 0755), "directory"},
      {rec("x.go", vfs::TypeDir | 0755), "directory"},
      {rec("l.go", vfs::TypeSymlink | 0777), "symlink"},
      {rec("p", vfs::TypeNamedPipe | 0644), "fifo"},
      {rec("s.sock", vfs::TypeSocket | 0755), "socket"},
      {rec("zero", vfs::TypeDevice | vfs::TypeCharDevice | 0666), "device"},
      {rec("sda", vfs::TypeDevice | 0660), "device"},
      {rec("main.go"), "go"},
      {rec("a.TAR.GZ"), "tar.gz"},
      {rec("x.tar.gz"), "tar.gz"},
      {rec(".tar.gz"), "gz"},
      {rec("Makefile"), "file"},
      {rec(".bashrc"), "file"},
      {rec("notes."), ""},
      {rec("README.Md"), "md"},
      {rec("ФОТО.ЖПГ"), "жпг"},
      {rec("ÉTÉ.TAR.GZ"), "tar.gz"},
      {rec("archive.tar.bz2"), "bz2"},
      {rec("weird", vfs::TypeIrregular), "file"},
  };
  for (const auto& [fi, want] : cases) {
    EXPECT_EQ(KindLabel(fi), want) << fi.Name;
  }
}

TEST(KindString, EveryKindHasItsText) {
  const std::vector<std::pair<Kind, std::string>> cases = {
      {Kind::Empty, "empty"},     {Kind::Directory, "directory"},
      {Kind::Text, "text"},       {Kind::Image, "image"},
      {Kind::PDF, "pdf"},         {Kind::Audio, "audio"},
      {Kind::Video, "video"},     {Kind::Binary, "binary"},
      {Kind::Special, "special"}, {Kind::Error, "error"},
  };
  for (const auto& [k, want] : cases) EXPECT_EQ(String(k), want);
  EXPECT_EQ(static_cast<int>(Kind{}), 0);
  // Ten kinds from 0 to 9: a kind inserted before Error shifts the numbers and fails here.
  EXPECT_EQ(static_cast<int>(Kind::Error), 9);
}

TEST(PathRules, BaseNameAndExtension) {
  const std::vector<std::pair<std::string, std::string>> bases = {
      {"/a/b/c.txt", "c.txt"},
      {"c.txt", "c.txt"},
      {"/a/b/", "b"},
      {"/a/b///", "b"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"a", "a"},
  };
  for (const auto& [p, want] : bases) EXPECT_EQ(detail::baseName(p), want) << p;
  // Here the dot is kept and .bashrc is its own extension, whereas KindLabel calls that file
  // "file".
  const std::vector<std::pair<std::string, std::string>> exts = {
      {"/x/REPORT.PDF", ".pdf"}, {"/x.d/file", ""},         {"a.tar.gz", ".gz"},
      {"notes.", "."},           {"/p/.bashrc", ".bashrc"}, {"Song.Mp3", ".mp3"},
  };
  for (const auto& [p, want] : exts) EXPECT_EQ(detail::extOf(p), want) << p;
  for (auto e : detail::audioExts) EXPECT_TRUE(detail::isAudioExt(e));
  for (auto e : detail::videoExts) EXPECT_TRUE(detail::isVideoExt(e));
  EXPECT_FALSE(detail::isAudioExt(".mp4"));
  EXPECT_FALSE(detail::isVideoExt(".MP4"));  // the caller lower-cases first
}

}  // namespace
}  // namespace orva::preview
