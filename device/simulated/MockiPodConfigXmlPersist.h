#pragma once
// Reads the simulated-device list "WinFSMockiPods.xml":
//
//   <WinFSMockiPods>
//     <WinFSMockiPod id="{GUID}" name="...">
//       <MusicDatabase path="..." contentRootPath="..."/>
//     </WinFSMockiPod>
//   </WinFSMockiPods>
//
// Every attribute is required; an entry that lacks one, lacks MusicDatabase or has an id that is
// no GUID is skipped without a word. Only the first MusicDatabase of an entry counts.

class IZtlXmlDocument;
class TMockiPodConfigList;

class TMockiPodConfigXmlPersist {
 public:
  TMockiPodConfigXmlPersist() = delete;
  // Appends one new configuration per valid entry, in document order (AList must own them).
  static void Load(IZtlXmlDocument& AXmlDocument, TMockiPodConfigList& AList);
};
