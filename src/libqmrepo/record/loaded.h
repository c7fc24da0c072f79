// For callers that cannot go on without a record.
#pragma once

class Repo;

/// The record with this id or key. Where its constructor only stays not up to date, this throws the reason.
template <class Self>
Self loaded(Repo* repo, const auto&... key) {
  Self record(repo, key...);
  if (!record.isUpToDate()) record.getFromDatabase();
  return record;
}
