// The program's texts in Chinese, the language it started in.

#include "utils/texts.hpp"

namespace zq::text {

namespace {

// SayIn falls back to these rows when another language lacks a text, and nothing stands behind
// them. Each mark must mean the same parameter as in the English row: kHeaderLineNoEquals with "3"
// begins "消息头第3行", the number standing directly between the characters. Fill compares single
// bytes, so braces and digits must be the ASCII ones; full-width forms would be shown as they are.
// Punctuation belongs to the language as well: kListSeparator is "、" here and a comma with a space
// in English, so code that joins names should ask for it by id.
constexpr Row kRows[] = {
    {Id::kNotConnected, "没有连接该实例或该实例连接已断开"},
    {Id::kReadOnlyRefused,
     "该连接为只读连接，不允许向集群写入（发送消息、批量写入、创建topic、提交offset）"},
    {Id::kReadOnlySinceStarted, "该连接已改为只读连接，已开始写入的批次写完后停止，其余数据未写入"},
    {Id::kUnsupportedProtocol, "不支持的安全协议: {0}"},
    {Id::kUnsupportedMechanism, "不支持的认证机制: {0}"},
    {Id::kUnsupportedSecretStore, "不支持的密码保存方式: {0}"},
    {Id::kPasswordNeeded, "打开该连接前需要输入密码"},
    {Id::kPasswordNotFound, "没有找到该连接保存的密码，请编辑连接重新输入密码"},
    {Id::kAdminFailed, "连接成功，但管理模块连接失败，请检查版本选择是否正确"},
    {Id::kConnected, "连接成功"},
    {Id::kUnknownSecretKind, "未知的密码类型: {0}"},
    {Id::kUnsavedPasswords, "上次退出时以下连接的密码未能保存完成，请编辑连接重新输入密码: {0}"},
    {Id::kPasswordNotCleared, "连接已删除，但其保存的密码未能清除: {0}"},
    {Id::kPasswordNotSaved, "密码未能保存，本次运行中仍可使用: {0}"},
    {Id::kPasswordInFile, "系统密钥环不可用，密码已保存在只有当前用户可读的文件中: {0}"},
    {Id::kKeyringUnavailable, "系统密钥环不可用: {0}"},
    {Id::kPasswordHasNul, "密码中不能含有NUL字符"},
    {Id::kUnsavedAtExit, "退出时仍有密码未保存完成，下次启动时会提示重新输入"},
    {Id::kLoginRefused, "登录失败，请检查用户名、密码和认证机制是否正确"},
    {Id::kCertificateUnverified,
     "broker的证书未通过校验，请检查CA证书是否正确，以及broker地址是否与证书中的主机名一致"},
    {Id::kProtocolMismatch,
     "连接被broker断开，请检查安全协议是否与该端口一致（例如向TLS端口使用了PLAINTEXT）"},
    {Id::kClientCertificateRequired,
     "TLS握手被broker拒绝，该端口可能要求客户端证书，请检查客户端证书和私钥"},
    {Id::kKeyUnreadable, "客户端私钥无法读取，请检查私钥文件和私钥密码是否正确"},
    {Id::kCertificateUnreadable, "客户端证书无法读取，请检查证书文件"},
    {Id::kCaUnreadable, "CA证书无法读取，请检查CA证书文件"},
    {Id::kUnsupportedByVersion, "当前kafka版本不支持此功能"},
    {Id::kTopicMissing, "topic不存在：{0}"},
    {Id::kGroupGone, "该group不存在或已被删除"},
    {Id::kGroupInfoFailed, "group信息读取失败: {0}"},
    {Id::kViewerLimit, "查询结果大于1000条，已终止，如需继续查询请优化查询条件"},
    {Id::kViewerStartFailed, "viewer启动失败，请先检查版本设置是否正确:{0}"},
    {Id::kConsumerStartFailed, "消费者启动失败，请先检查版本设置是否正确:{0}"},
    {Id::kTopicEmpty, "该topic中没有数据"},
    {Id::kNothingToExport, "没有数据可导出"},
    {Id::kGroupNotAuthorized,
     "当前kafka需要配置group权限才能了使用。为保证生产环境kafka安全，暂不开放自定义group功能。"
     "请联系管理员添加group:zelquarin"},
    {Id::kHeaderLineNoEquals, "消息头第{0}行格式不对：缺少“=”，每行应为 名称=值"},
    {Id::kHeaderLineNoName, "消息头第{0}行格式不对：“=”前的名称为空，每行应为 名称=值"},
    {Id::kProduceFailed, "生产失败，{0}"},
    {Id::kProduceFailedCheckVersion, "生产失败，请检查版本设置是否正确:{0}"},
    {Id::kBatchFailed, "批量写入失败，{0}行数据未写入:{1}"},
    {Id::kBatchFileUnreadable, "批量写入失败，文件未能读取，没有数据写入:{0}"},
    {Id::kConfigCopied, "已将旧位置的配置文件 {0} 复制到 {1}，此后的修改都保存在这里"},
    {Id::kConfigNotCopied, "未能复制旧位置的配置文件 {0}: {1}"},
    {Id::kConfigOldNewer,
     "旧位置的配置文件 {0} 比正在使用的 {1} 新，它没有被读取；需要其中的连接时，请用「导入配置」导入它"},
    {Id::kConfigNotLoadedNoChange, "config.ini 未能加载，无法修改配置: {0}"},
    {Id::kLanguageUnknown, "config.ini 中的 Language = {0} 无法识别，界面使用中文"},
    {Id::kLanguageUnsupported, "不支持的界面语言: {0}"},
    {Id::kNotAConfigFile, "该文件不是配置文件"},
    {Id::kNoConfigInFile, "没有在该文件中找到配置"},
    {Id::kConfigNotLoaded, "config.ini 未能加载，本次运行不会保存设置: {0}"},
    {Id::kLogDirNotMade, "日志目录未能创建，本次运行不写日志: {0}"},
    {Id::kStartLine, "Zelquarin {0}，配置文件 {1}，日志目录 {2}，{3}"},
    {Id::kSearchBadRequest, "搜索条件格式不对: {0}"},
    {Id::kSearchLimitRange, "匹配条数上限应在1到{0}之间"},
    {Id::kSearchEndBeforeStart, "结束位置早于开始位置"},
    {Id::kSearchOffsetsUnknown, "分区{0}的offset未能读取"},
    {Id::kSearchBadPattern, "正则表达式无法编译: {0}"},
    {Id::kSearchNoSuchPartition, "该topic没有分区{0}"},
    {Id::kSearchOffsetNeedsOnePartition, "指定offset时需要且只能选择一个分区"},
    {Id::kSearchNothingToContinue, "没有可以继续的搜索"},
    {Id::kSearchExportBusy, "搜索仍在进行，请等待搜索结束或停止后再导出"},
    {Id::kListSeparator, "、"},
    {Id::kWrongArgumentCount, "{0} 需要 {1} 个参数，实际收到 {2} 个"},
};

}  // namespace

// Answers a view of the static array, not a copy, so the call is cheap and the result stays valid
// for the whole run. Of reads it once to build its index, while Table passes it on row by row in
// the order written above.
std::span<const Row> ChineseRows() { return kRows; }

}  // namespace zq::text
