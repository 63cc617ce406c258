#pragma once
// Pictures decoded off the main thread: the window answers while a large photo, or one made to
// cost its decoder, is read, and each picture shows when it is ready.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <functional>
#include <memory>
#include <string>

class TPictureDecoder {
 public:
  // The picture (null when there is none) and whether a picture could not be decoded, as
  // LoadGraphicFromFile's AFailed tells it. Runs on the main thread.
  using TDone = std::function<void(const QImage& APicture, bool AFailed)>;

  TPictureDecoder();
  // What is still being decoded is let go: nothing waits for it, and its result is dropped.
  ~TPictureDecoder();
  TPictureDecoder(const TPictureDecoder&) = delete;
  TPictureDecoder& operator=(const TPictureDecoder&) = delete;

  // As LoadGraphicFromFile and LoadGraphicFromData, on a thread of the pool. Main thread.
  void DecodeFile(std::string AFilename, QSize ABounds, TDone ADone);
  void DecodeData(QByteArray AData, QSize ABounds, TDone ADone);
  // The results of everything asked so far are dropped, and what has not begun is not decoded
  // (the selection moved on). Main thread.
  void DropPending();
  // Whether a picture asked for has not been handed over yet (dropped ones included). Main thread.
  bool Busy() const;

  // For tests: runs on the decoding thread before each picture, e.g. to hold it. Empty: none.
  static void SetDecodeGate(std::function<void()> AGate);

 private:
  struct TState;
  void Start(std::function<QImage(bool&)> ADecode, TDone ADone);

  std::shared_ptr<TState> fState;
};
