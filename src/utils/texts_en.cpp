// The program's texts in English.

#include "utils/texts.hpp"

namespace zq::text {

namespace {

// Rows are found by id, so they can be moved freely, but an id must not appear twice, as the later
// row would win. The numbers in the marks are positions in the caller's parameter list, shared by
// both languages: a sentence may reorder or repeat them but not renumber them.
// kWritesCountNotLarger uses {1} twice: with "orders" and "3" it reads "The topic orders has 3
// partitions today: the new count must be a whole number larger than 3". Adjacent literals are
// joined without a gap, so each piece of a split sentence carries its own trailing space.
constexpr Row kRows[] = {
    {Id::kNotConnected, "This connection is not open, or its connection was lost"},
    {Id::kReadOnlyRefused,
     "This connection is read-only: it does not write to the cluster (sending messages, batch "
     "writes, creating topics, committing offsets)"},
    {Id::kReadOnlySinceStarted,
     "This connection was made read-only: the batches already started were finished and the rest "
     "was not written"},
    {Id::kUnsupportedProtocol, "Unsupported security protocol: {0}"},
    {Id::kUnsupportedMechanism, "Unsupported authentication mechanism: {0}"},
    {Id::kUnsupportedSecretStore, "Unsupported way of keeping the password: {0}"},
    {Id::kPasswordNeeded, "Enter the password before opening this connection"},
    {Id::kPasswordNotFound,
     "The saved password of this connection was not found; edit the connection and enter the "
     "password again"},
    {Id::kAdminFailed,
     "Connected, but the admin client could not connect; check that the chosen version is right"},
    {Id::kConnected, "Connected"},
    {Id::kUnknownSecretKind, "Unknown kind of password: {0}"},
    {Id::kUnsavedPasswords,
     "When the program last exited, the passwords of these connections were not completely "
     "saved; edit each connection and enter its password again: {0}"},
    {Id::kPasswordNotCleared, "The connection was deleted, but its saved password could not be removed: {0}"},
    {Id::kPasswordNotSaved, "The password could not be saved; it can still be used until the program exits: {0}"},
    {Id::kPasswordInFile,
     "The system keyring is not available; the password was saved in a file only the current "
     "user can read: {0}"},
    {Id::kKeyringUnavailable, "The system keyring is not available: {0}"},
    {Id::kPasswordHasNul, "A password cannot contain the NUL character"},
    {Id::kUnsavedAtExit,
     "Some passwords were still being saved at exit; the next start asks for them again"},
    {Id::kLoginRefused, "Login failed; check the user name, the password and the authentication mechanism"},
    {Id::kCertificateUnverified,
     "The broker's certificate did not pass verification; check the CA certificate, and that the "
     "broker address matches the host name in the certificate"},
    {Id::kProtocolMismatch,
     "The broker closed the connection; check that the security protocol matches the port (for "
     "example PLAINTEXT sent to a TLS port)"},
    {Id::kClientCertificateRequired,
     "The broker refused the TLS handshake; the port may require a client certificate, check the "
     "client certificate and key"},
    {Id::kKeyUnreadable, "The client key could not be read; check the key file and the key password"},
    {Id::kCertificateUnreadable, "The client certificate could not be read; check the certificate file"},
    {Id::kCaUnreadable, "The CA certificate could not be read; check the CA certificate file"},
    {Id::kUnsupportedByVersion, "This Kafka version does not support this feature"},
    {Id::kTopicMissing, "No such topic: {0}"},
    {Id::kGroupGone, "The group does not exist or has been deleted"},
    {Id::kGroupInfoFailed, "The group could not be read: {0}"},
    {Id::kViewerLimit,
     "More than 1000 results: the search stopped; narrow its conditions to search further"},
    {Id::kViewerStartFailed, "The viewer could not start; check the version setting first: {0}"},
    {Id::kConsumerStartFailed, "The consumer could not start; check the version setting first: {0}"},
    {Id::kTopicEmpty, "This topic holds no data"},
    {Id::kNothingToExport, "There is no data to export"},
    {Id::kGroupNotAuthorized,
     "This Kafka requires group permissions. To keep production clusters safe, custom groups are "
     "not offered. Ask your administrator to add the group: zelquarin"},
    {Id::kHeaderLineNoEquals, "Header line {0} is malformed: no \"=\"; each line is name=value"},
    {Id::kHeaderLineNoName,
     "Header line {0} is malformed: the name before \"=\" is empty; each line is name=value"},
    {Id::kProduceFailed, "Sending failed: {0}"},
    {Id::kProduceFailedCheckVersion, "Sending failed; check the version setting: {0}"},
    {Id::kBatchFailed, "Batch write failed, {0} lines not written: {1}"},
    {Id::kBatchFileUnreadable, "Batch write failed: the file could not be read, nothing was written: {0}"},
    {Id::kConfigCopied,
     "The configuration file {0} from the old place was copied to {1}; changes are saved there "
     "from now on"},
    {Id::kConfigNotCopied, "The configuration file {0} from the old place could not be copied: {1}"},
    {Id::kConfigOldNewer,
     "The configuration file {0} in the old place is newer than {1} in use and was not read; "
     "use \"Import config\" to get its connections"},
    {Id::kConfigNotLoadedNoChange, "config.ini could not be loaded, so the configuration cannot be changed: {0}"},
    {Id::kLanguageUnknown, "config.ini's Language = {0} is not known; the interface uses Chinese"},
    {Id::kLanguageUnsupported, "Unsupported interface language: {0}"},
    {Id::kNotAConfigFile, "This file is not a configuration file"},
    {Id::kNoConfigInFile, "No configuration was found in this file"},
    {Id::kConfigNotLoaded, "config.ini could not be loaded; this run saves no settings: {0}"},
    {Id::kLogDirNotMade, "The log directory could not be created; this run writes no log: {0}"},
    {Id::kStartLine, "Zelquarin {0}, configuration file {1}, log directory {2}, {3}"},
    {Id::kSearchBadRequest, "The search is malformed: {0}"},
    {Id::kSearchLimitRange, "The match limit must be between 1 and {0}"},
    {Id::kSearchEndBeforeStart, "The end lies before the start"},
    {Id::kSearchOffsetsUnknown, "The offsets of partition {0} could not be read"},
    {Id::kSearchBadPattern, "The regular expression does not compile: {0}"},
    {Id::kSearchNoSuchPartition, "The topic has no partition {0}"},
    {Id::kSearchOffsetNeedsOnePartition, "A start offset needs exactly one partition"},
    {Id::kSearchNothingToContinue, "There is no search to continue"},
    {Id::kSearchExportBusy, "A search is running: export once it has ended or been stopped"},
    {Id::kResetGroupHasMembers, "The group {0} still has {1} members ({2}): stop those consumers before changing its offsets"},
    {Id::kResetGroupHasNoOffsets, "The group {0} has no committed offsets"},
    {Id::kResetNotSnapshot, "{0} is not a snapshot of offsets"},
    {Id::kResetGroupGone, "The group {0} no longer exists: nothing was changed"},
    {Id::kResetNothingToApply, "There is no change of offsets waiting to be confirmed: preview it again"},
    {Id::kWritesBadRequest, "The request is malformed: {0}"},
    {Id::kWritesGroupHasNoTopicOffsets, "The group {0} has no offsets of the topic {1}"},
    {Id::kWritesConfirmMismatch, "The name typed to confirm is not the topic's name {0}: nothing was deleted"},
    {Id::kWritesInternalTopic, "The topic {0} is internal to the cluster and cannot be deleted"},
    {Id::kWritesCountNotLarger, "The topic {0} has {1} partitions today: the new count must be a whole number larger than {1}"},
    {Id::kWritesNothingToEmpty, "There is no emptying of a topic waiting to be confirmed: preview it again"},
    {Id::kAuditLine, "Audit: connection {0}, {1}, target {2}, {3}, outcome: {4}"},
    {Id::kAuditReset, "group offsets reset"},
    {Id::kAuditUndoReset, "offsets reset undone"},
    {Id::kAuditDeleteOffsets, "group offsets deleted"},
    {Id::kAuditDeleteGroup, "group deleted"},
    {Id::kAuditDeleteTopic, "topic deleted"},
    {Id::kAuditPartitionCount, "{0} partitions"},
    {Id::kAuditAddPartitions, "partitions added"},
    {Id::kAuditEmptyTopic, "topic emptied"},
    {Id::kAuditSetting, "topic setting changed"},
    {Id::kAuditDone, "done"},
    {Id::kAuditRefusedPartitions, "{0} partitions refused by the cluster, the others stand"},
    {Id::kListSeparator, ", "},
    {Id::kRegistryUnreachable, "Cannot reach the schema registry: {0}"},
    {Id::kRegistryLoginRefused, "The schema registry refused the user or password (HTTP {0})"},
    {Id::kRegistryError, "The schema registry answered an error (HTTP {0}): {1}"},
    {Id::kRegistryNotJson, "The schema registry's answer cannot be read: {0}"},
    {Id::kSchemaTypeUnknown, "Unsupported schema type: {0}"},
    {Id::kSchemaReferencesTooDeep, "The schema's references go deeper than {0} levels"},
    {Id::kSchemaUnavailable, "schema {0} cannot be fetched: {1}"},
    {Id::kSchemaUnreadable, "schema {0} cannot be parsed: {1}"},
    {Id::kPayloadUndecodable, "Cannot decode with schema {0}: {1}"},
    {Id::kValueDoesNotFit, "The value does not fit the schema: {0}"},
    {Id::kWrongArgumentCount, "{0} takes {1} arguments, but {2} were given"},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count to be updated. The array
// has static storage, which keeps the span and the text views in it valid for the whole run;
// IndexOf relies on this when it keeps the views without copying the characters. The unnamed
// namespace lets the Chinese table use the name kRows as well, so this function is how other files
// reach these rows.
std::span<const Row> EnglishRows() { return kRows; }

}  // namespace zq::text
