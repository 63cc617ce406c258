#pragma once
// Empties a searchable list in one batch. A failing clear still closes the batch so the list is
// never left in an update; closing rebuilds the (empty) index and view and frees the items the
// list owns.

template <class TList>
void ClearDataList(TList& AList) {
  auto editor = AList.BeginUpdate();
  try {
    editor->Clear();
  } catch (...) {
    AList.EndUpdate();
    throw;
  }
  AList.EndUpdate();
}
