#pragma once
// The texts the native side shows or writes to the log, one table per language (texts_zh.cpp,
// texts_en.cpp). Code names a text by its id; the words are chosen by the interface's language
// when the text is made, so a decision never rests on comparing them.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace zq::text {

enum class Id : std::uint16_t {
  // Opening and testing connections.
  kNotConnected,
  kReadOnlyRefused,
  kReadOnlySinceStarted,
  kUnsupportedProtocol,
  kUnsupportedMechanism,
  kUnsupportedSecretStore,
  kPasswordNeeded,
  kPasswordNotFound,
  kAdminFailed,
  kConnected,
  kUnknownSecretKind,
  kUnsavedPasswords,
  kPasswordNotCleared,
  kPasswordNotSaved,
  kPasswordInFile,
  kKeyringUnavailable,
  kPasswordHasNul,
  kUnsavedAtExit,
  // Why a login or the TLS set-up failed.
  kLoginRefused,
  kCertificateUnverified,
  kProtocolMismatch,
  kClientCertificateRequired,
  kKeyUnreadable,
  kCertificateUnreadable,
  kCaUnreadable,
  // The cluster views.
  kUnsupportedByVersion,
  kTopicMissing,
  kGroupGone,
  kGroupInfoFailed,
  // The viewer and the test tools.
  kViewerLimit,
  kViewerStartFailed,
  kConsumerStartFailed,
  kTopicEmpty,
  kNothingToExport,
  kGroupNotAuthorized,
  kHeaderLineNoEquals,
  kHeaderLineNoName,
  kProduceFailed,
  kProduceFailedCheckVersion,
  kBatchFailed,
  kBatchFileUnreadable,
  // The configuration file.
  kConfigCopied,
  kConfigNotCopied,
  kConfigOldNewer,
  kConfigNotLoadedNoChange,
  kLanguageUnknown,
  kLanguageUnsupported,
  kNotAConfigFile,
  kNoConfigInFile,
  kConfigNotLoaded,
  kLogDirNotMade,
  kStartLine,
  // Searches.
  kSearchBadRequest,
  kSearchLimitRange,
  kSearchEndBeforeStart,
  kSearchOffsetsUnknown,
  kSearchBadPattern,
  kSearchNoSuchPartition,
  kSearchOffsetNeedsOnePartition,
  kSearchNothingToContinue,
  kSearchExportBusy,
  // Group offset resets.
  kResetGroupHasMembers,
  kResetGroupHasNoOffsets,
  kResetNotSnapshot,
  kResetGroupGone,
  kResetNothingToApply,
  // The other writes to topics and groups.
  kWritesBadRequest,
  kWritesGroupHasNoTopicOffsets,
  kWritesConfirmMismatch,
  kWritesInternalTopic,
  kWritesCountNotLarger,
  kWritesNothingToEmpty,
  // The audit line of a write, and its parts.
  kAuditLine,
  kAuditReset,
  kAuditUndoReset,
  kAuditDeleteOffsets,
  kAuditDeleteGroup,
  kAuditDeleteTopic,
  kAuditPartitionCount,
  kAuditAddPartitions,
  kAuditEmptyTopic,
  kAuditSetting,
  kAuditDone,
  kAuditRefusedPartitions,
  // Between the names of a list.
  kListSeparator,
  // Schema registries and the values they describe.
  kRegistryNone,
  kRegistryUnreachable,
  kRegistryLoginRefused,
  kRegistryError,
  kRegistryNotJson,
  kSchemaTypeUnknown,
  kSchemaReferencesTooDeep,
  kSchemaUnavailable,
  kSchemaUnreadable,
  kPayloadUndecodable,
  kValueDoesNotFit,
  kRegistryUrlInvalid,
  kRegistryTestFailed,
  kConnectedWithRegistry,
  kRegistryPasswordMissing,
  // The connection doctor.
  kDoctorBadRequest,
  kDoctorNoSavedConnection,
  kDoctorBadAddress,
  kDoctorNoAnswer,
  kDoctorConnectedTo,
  kDoctorNotNumeric,
  kDoctorCaFileUnreadable,
  kDoctorHandshakeFailed,
  kDoctorHandshakeClosed,
  kDoctorHandshakeTimeout,
  kDoctorCertificateLine,
  kDoctorTrusted,
  kDoctorNotTrusted,
  kDoctorNamesHost,
  kDoctorDoesNotNameHost,
  kDoctorNoSaslAnswer,
  kDoctorAnswerUnreadable,
  kDoctorBrokerError,
  kDoctorOffered,
  kDoctorNotOffered,
  kDoctorSignedIn,
  kDoctorKeytabFound,
  kDoctorTicketObtained,
  kDoctorTicketInCache,
  kDoctorTokenObtained,
  kDoctorTokenAudience,
  kDoctorBrokerAt,
  kDoctorCauseBadAddress,
  kDoctorCauseUnresolvable,
  kDoctorCauseUnreachable,
  kDoctorCauseUntrusted,
  kDoctorCauseWrongName,
  kDoctorCauseNoTls,
  kDoctorCauseNoSasl,
  kDoctorCauseMechanism,
  kDoctorCauseWrongPassword,
  kDoctorCauseMechanismRefused,
  kDoctorCauseLoginFailed,
  kDoctorCauseKeytabMissing,
  kDoctorCauseKeytabUnreadable,
  kDoctorCauseKerberosWrongKey,
  kDoctorCauseKerberosUnknownPrincipal,
  kDoctorCauseKerberosNotInKeytab,
  kDoctorCauseKerberosNoKdc,
  kDoctorCauseKerberosNoTicket,
  kDoctorCauseKerberosFailed,
  kDoctorCauseKerberosService,
  kDoctorCauseTokenUnreachable,
  kDoctorCauseTokenNotJson,
  kDoctorCauseTokenRefused,
  kDoctorCauseTokenHttp,
  kDoctorCauseTokenMissing,
  kDoctorCauseTokenNoExpiry,
  kDoctorCauseTokenRejected,
  kDoctorCauseMetadata,
  kDoctorCauseAdvertised,
  kDoctorSignInNotTried,
  kDoctorLaterNotTried,
  // Page calls.
  kWrongArgumentCount,
  kCount
};

enum class Language : std::uint8_t { kChinese, kEnglish };

// One row of a language's table. {0}, {1}, … stand for the parameters, in any order.
struct Row {
  Id id;
  std::string_view text;
};

// The language texts are made in from now on; the program starts in Chinese.
void Use(Language language);
// "en" is English; anything else is Chinese, as in config.ini.
void Use(std::string_view code);
Language Current();

// The text of `id` in the current language with its parameters filled in. A text the language's
// table lacks is said in Chinese.
std::string Say(Id id, std::initializer_list<std::string_view> params = {});
std::string SayIn(Language language, Id id, std::initializer_list<std::string_view> params = {});

// The tables themselves, for the check that both are complete.
std::span<const Row> Table(Language language);
std::span<const Row> ChineseRows();
std::span<const Row> EnglishRows();

}  // namespace zq::text
