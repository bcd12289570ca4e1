/*
 * Turns the files a receiver leaves behind into values and waits that a test can assert on.
 * Nothing is kept between calls: each poll reads its file again from the start.
 * EndsWithReceivedLine goes through EndsCleanly first, so the received text is looked for only
 * after the encoder has ended with status 0.
 */
#include "ReceiverOutput.h"

#include <fstream>
#include <sstream>

#include "EncoderProcess.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

std::vector<ReceivedFrameLine> ReadReceivedFrames(const std::string& path) {
  std::vector<ReceivedFrameLine> frames;
  // A file that cannot be opened gives an empty list, so polling may begin before the receiver has
  // created it.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    ReceivedFrameLine frame;
    std::string types;
    char by = 0;
    // From "3000 1,5 42 1920x1080" the stamp is 3000, types "1,5" and the clip frame 42; by takes
    // the "x" between 1920 and 1080.
    words >> frame.stamp >> types >> frame.clipFrame >> frame.width >> by >> frame.height;
    std::istringstream list(types);
    // "1,5" becomes {1, 5}; a repeated type is kept once, and std::stoi throws on an item that is
    // not a number.
    for (std::string type; std::getline(list, type, ',');) frame.types.insert(std::stoi(type));
    frames.push_back(frame);
  }
  return frames;
}

bool WaitForReceivedLine(const std::string& path, std::string* output, const EncoderProcess* companionOf) {
  // The receiver decodes every frame still queued before it writes the line: under a sanitizer
  // on a loaded machine that can take minutes after the stream has ended (a 1080p receiver
  // starved beside the encoder had not finished in 300 s).
  const auto received = [&] {
    *output = ReadWholeFile(path);
    // Each poll has replaced *output, so after a failed wait it still holds the last text read,
    // which EndsWithReceivedLine prints.
    return output->find("RECEIVED ") != std::string::npos;
  };
  if (companionOf) return companionOf->WaitForCompanion(received, kHangGuardWait);
  return Eventually(received, kHangGuardWait);
}

void EndOnceReceived(EncoderProcess& encoder, const std::string& framesFile, size_t frames, std::chrono::seconds limit) {
  encoder.EndOnce([&] { return ReadReceivedFrames(framesFile).size() >= frames; }, limit, std::chrono::seconds(1));
}

::testing::AssertionResult EndsCleanly(EncoderProcess& encoder, int timeoutSeconds) {
  if (!encoder.WaitForExit(timeoutSeconds)) {
    return ::testing::AssertionFailure() << "the encoder did not end\n" << encoder.ThreadReport();
  }
  if (encoder.ExitStatus() != 0) {
    return ::testing::AssertionFailure() << "exit status " << encoder.ExitStatus() << "\n" << encoder.Output();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult EndsWithReceivedLine(EncoderProcess& encoder, std::string* received) {
  const ::testing::AssertionResult ended = EndsCleanly(encoder, int(kHangGuardWait.count()));
  if (!ended) return ended;
  if (!WaitForReceivedLine(encoder.Dir().File("received.txt"), received, &encoder)) {
    return ::testing::AssertionFailure() << "no RECEIVED line (the receiver "
                                         << (encoder.CompanionRunning() ? "still runs" : "has ended") << "):\n"
                                         << *received;
  }
  return ::testing::AssertionSuccess();
}
