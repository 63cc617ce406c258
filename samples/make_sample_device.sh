#!/usr/bin/env bash
# Makes the sample simulated device in the folder given: short tones with tags (two albums, one
# track with a cover picture, one without any tags) and two small pictures, all made here by the
# ffmpeg tool from its generated sources. The folder is built aside and moved into place, so a
# failed run never leaves half a device; its music database is made by Lyrabox on first load.
set -euo pipefail
target="${1:?usage: make_sample_device.sh <folder>}"
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the sample device" >&2; exit 1; }
part="$target.part"
rm -rf "$part"
mkdir -p "$part/Evening Tones" "$part/Morning Chords" "$part/Unsorted" "$part/Photos"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# tone <frequency> <seconds>: a sine source
tone() { printf 'sine=frequency=%s:duration=%s' "$1" "$2"; }

# Album one, MP3; the first track carries a cover picture made by the lavfi colour source.
ff -f lavfi -i "$(tone 220 3)" -f lavfi -i "color=c=0x3050a0:size=96x96:duration=0.1" \
  -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 128k -c:v mjpeg -disposition:v attached_pic \
  -id3v2_version 3 -metadata title="Low Hum" -metadata artist="The Sine Waves" \
  -metadata album="Evening Tones" -metadata genre="Ambient" -metadata track="1" -metadata date="2024" \
  -metadata:s:v title="Album cover" -metadata:s:v comment="Cover (front)" \
  "$part/Evening Tones/01 Low Hum.mp3"
ff -f lavfi -i "$(tone 880 2)" -c:a libmp3lame -b:a 128k -id3v2_version 3 \
  -metadata title="High Whistle" -metadata artist="The Sine Waves" -metadata album="Evening Tones" \
  -metadata genre="Ambient" -metadata track="2" -metadata date="2024" \
  "$part/Evening Tones/02 High Whistle.mp3"

# Album two, AAC in MP4.
ff -f lavfi -i "$(tone 330 4)" -c:a aac -b:a 96k \
  -metadata title="Dawn" -metadata artist="Square Deal" -metadata album="Morning Chords" \
  -metadata genre="Electronic" -metadata track="1" -metadata date="2023" \
  "$part/Morning Chords/01 Dawn.m4a"
ff -f lavfi -i "$(tone 494 3)" -c:a aac -b:a 96k \
  -metadata title="Sunrise" -metadata artist="Square Deal" -metadata album="Morning Chords" \
  -metadata genre="Electronic" -metadata track="2" -metadata date="2023" \
  "$part/Morning Chords/02 Sunrise.m4a"

# A recording without any tags: it shows as "Untitled" by "Unknown".
ff -f lavfi -i "$(tone 150 2)" -c:a libmp3lame -b:a 64k -map_metadata -1 "$part/Unsorted/field-recording.mp3"

# Two pictures.
ff -f lavfi -i "testsrc=size=160x120:duration=1" -frames:v 1 "$part/Photos/test-card.jpg"
ff -f lavfi -i "mandelbrot=size=160x120" -frames:v 1 "$part/Photos/fractal.png"

rm -rf "$target"
mv "$part" "$target"
