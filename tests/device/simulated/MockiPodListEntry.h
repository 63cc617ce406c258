#pragma once
// The list of simulated iPods as the device suites write it.

#include <string>

// One simulated iPod of the list: its id, its name and the folder that holds its music database
// and its content.
inline std::string MockiPodListEntry(const std::string& AId, const std::string& AName,
                                     const std::string& AMediaRoot) {
  return "  <WinFSMockiPod id=\"" + AId + "\" name=\"" + AName + "\">\n    <MusicDatabase path=\"" +
         AMediaRoot + "/music.xml\" contentRootPath=\"" + AMediaRoot + "\"/>\n  </WinFSMockiPod>\n";
}
