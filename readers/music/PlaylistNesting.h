#pragma once
// How playlists nest, the one rule of every music database: links (a playlist and the parent that
// names it) come in the database's order. Each playlist goes below the parent its last link names,
// so a later rule moves it with what it holds; a link naming the playlist itself names nothing.
// Where those parents close a cycle, the cycle's link that came last is left out and its playlist
// stays on top, so every walk up or down the playlists ends. Linear in the playlists and links.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TPlaylistLink {
  uint32_t Child = 0;
  uint32_t Parent = 0;
};

struct TPlaylistNesting {
  static constexpr uint32_t kNone = UINT32_MAX;
  // The parent of each playlist by its index, kNone on top.
  std::vector<uint32_t> Parents;
  // The indexes into the links of those that stand, in the links' order: the order in which a
  // parent lists its sub-playlists.
  std::vector<std::size_t> Kept;
};

// ACount playlists, indexes 0 to ACount - 1; links naming an index past them are ignored.
TPlaylistNesting NestPlaylistLinks(std::size_t ACount, const std::vector<TPlaylistLink>& ALinks);
