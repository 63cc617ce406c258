/*
 * Reads the item rows of the iOS 8.4 media library schema. It joins the item, extra, stats and
 * playback tables on item_pid and hands each row to the visitor.
 */
#include "readers/UnitCode_MediaLibraryiOS8_4.h"

void TMediaLibraryiOS8_4::ForEachItem(const TMediaLibraryItemVisitor& AVisit) {
  // Inner joins drop an item that is missing from any of the four tables. The flags mean no
  // creation date, and the played and skipped dates are left unfilled.
  ReadItems(
      "SELECT A.item_pid, A.item_artist_pid, A.album_pid, A.composer_pid, A.base_location_id, "
      "A.track_number, A.disc_number, A.genre_id, B.title, B.disc_count, B.track_count, "
      "B.total_time_ms, B.year, B.location, B.file_size, B.is_audible_audio_book, B.date_modified, "
      "B.media_kind, B.bpm, B.comment, B.description, B.description_long, B.copyright, B.category_id, "
      "B.location_kind_id, C.user_rating, C.play_count_user, C.date_played, C.date_skipped, "
      "C.skip_count_user, C.hidden, D.audio_format, D.bit_rate, D.sample_rate FROM item AS A INNER JOIN "
      "item_extra AS B ON A.item_pid = B.item_pid INNER JOIN item_stats AS C ON A.item_pid = C.item_pid "
      "INNER JOIN item_playback AS D ON A.item_pid = D.item_pid;",
      {false, false}, AVisit);
}
