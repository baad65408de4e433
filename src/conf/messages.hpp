#pragma once

// Every text the system says to its clients and writes to its log, named once and grouped by
// where it is used. Pages, operators and log readers know them as they are: a text never changes,
// and a second copy of one is caught by a test. A text ending in ':' is followed by a detail.
namespace conf::msg {

// ---- replies of the management API (/api/v1/manage/contract/...) ----
inline constexpr char kMustNotBeEmpty[] = "不能为空";  // after a parameter's name
inline constexpr char kNoActivityId[] = "活动id不能为空";
// The round's text, also for a pad's detail: the console knows it as that.
inline constexpr char kNoRoundId[] = "场次id不能为空";
inline constexpr char kNoId[] = "id不能为空";
inline constexpr char kNoClientIds[] = "client_ids不能为空";
inline constexpr char kNoImage[] = "图片不能为空";
inline constexpr char kUnexpectedError[] = "异常错误";
inline constexpr char kManageRefused[] = "无权访问管理接口";
inline constexpr char kEmptyVendorReply[] = "数据为空";
inline constexpr char kLockdownElsewhere[] = "只能在运行服务器的电脑上切换活动锁定";
inline constexpr char kLockdownOnOff[] = "on 只能是 0 或 1";
inline constexpr char kLockdownNotSaved[] = "活动锁定保存失败:";

// ---- replies on the WebSocket, to the big screen and the pads ----
inline constexpr char kBadParams[] = "参数错误";
inline constexpr char kSerializeFailed[] = "序列化数据失败";
inline constexpr char kBindFailed[] = "绑定 sender 失败";
inline constexpr char kNoAcid[] = "acid不能为空";
inline constexpr char kNoRoundIdField[] = "round_id不能为空";
inline constexpr char kNoClientId[] = "client_id不能为空";
inline constexpr char kNoDelay[] = "delay不能为空";
inline constexpr char kNoActivity[] = "活动不存在!";
inline constexpr char kNoRoundYet[] = "暂无轮次,请去后台添加轮次！";
inline constexpr char kNoRoundRunning[] = "没有进行中的轮次,请耐心等待！";
inline constexpr char kRoundNotRunning[] = "轮次未开始或者已经结束！";
inline constexpr char kFinishedRoundKeepsSignatures[] = "已经结束的轮次不能清空签名！";
inline constexpr char kClientQueryFailed[] = "查询客户端出错！";
inline constexpr char kClientUpdateFailed[] = "更新客户端信息错误！";
inline constexpr char kSubmitFailed[] = "提交失败！";
// Refusals of the guards and bounds.
inline constexpr char kScreenRefused[] = "无权发送大屏指令";
inline constexpr char kSlotRefused[] = "未绑定该签字板,不能写入";
inline constexpr char kIdTooLong[] = "id过长";
inline constexpr char kTooManyBindings[] = "绑定数量已达上限";
inline constexpr char kTooManyRooms[] = "房间数量已达上限";
inline constexpr char kTooManySlots[] = "签名位数量过多";
inline constexpr char kBadJoinToken[] = "签字板凭证无效";
inline constexpr char kCatchUpBusy[] = "上一次补发尚未完成,请稍后再试";
inline constexpr char kServerBusy[] = "服务器繁忙,请稍后再试";

// ---- log: start-up ----
inline constexpr char kKeyFileNotWritten[] = "通信密钥文件写入失败:";
inline constexpr char kJoinSecretNotMade[] = "签字板凭证密钥无法读取或生成:";
inline constexpr char kNewKeyWritten[] = "已生成新的通信密钥,保存在:";
inline constexpr char kDatabaseUpgradeFailed[] = "数据库升级失败:";
inline constexpr char kLocalesNotLoaded[] = "翻译文件加载失败t:";

inline constexpr char kLockdownOn[] = "活动锁定已开启";
inline constexpr char kLockdownOff[] = "活动锁定已关闭";

// ---- log: HTTP ----
inline constexpr char kAcceptFailed[] = "接受连接失败:";
inline constexpr char kManageRefusedLog[] = "管理接口拒绝访问:";
inline constexpr char kUpgradeRefusedLog[] = "websocket连接拒绝:";
inline constexpr char kTooManyConnections[] = "连接数已达上限,拒绝连接:";
inline constexpr char kListingRefused[] = "文件夹列表拒绝访问:";
inline constexpr char kThumbnailNotMade[] = "缩略图未生成:";

// ---- log: WebSocket ----
inline constexpr char kReadFailed[] = "读取消息异常:";
inline constexpr char kSocketCall[] = "websocket接口访问:";
inline constexpr char kSocketRefused[] = "websocket请求拒绝:";
inline constexpr char kSendQueueFull[] = "发送队列已满,关闭连接";
inline constexpr char kServerSendQueueFull[] = "服务器发送队列已满,关闭占用最多的连接";
inline constexpr char kSendTimeout[] = "发送超时,关闭连接";
inline constexpr char kNoRoute[] = "未匹配到路由:";
inline constexpr char kNoSuchSender[] = "数据不存在!!!";
inline constexpr char kNotInRoom[] = "已不在房间";

// ---- log: the ink journal and the log itself ----
inline constexpr char kJournalFull[] = "笔迹记录已满,后续笔画只转发不保存:";
inline constexpr char kInkNotSaved[] = "笔迹保存失败,稍后重试:";
inline constexpr char kInkTableNotMade[] = "笔迹表创建失败:";
inline constexpr char kInkNotLoaded[] = "笔迹加载失败:";
inline constexpr char kLogLinesDropped[] = "日志队列已满,已丢弃条数:";

// ---- the console's live board: what needs the operator ----
inline constexpr char kAlertSlotUnbound[] = "签字板未连接:";  // the pad's name follows
inline constexpr char kAlertNoScreen[] = "大屏未连接";
inline constexpr char kAlertDiskLow[] = "数据盘剩余空间不足1GB";
inline constexpr char kAlertLoopLag[] = "服务器响应变慢";

// ---- a finished round's export, replay and ink record (console and big screen) ----
inline constexpr char kRoundNotFound[] = "场次不存在或已删除";
inline constexpr char kExportNotFinished[] = "只能导出已完成的场次：请先在大屏上完成签约";
// Followed by the round's size and the bound, in MB.
inline constexpr char kExportTooLarge[] = "场次太大，无法导出（可调高 EXPORT_MAX_BYTES）:";
inline constexpr char kExportNoSpace[] = "数据文件夹所在磁盘的剩余空间不足，无法导出:";
inline constexpr char kExportBusy[] = "正在导出另一个场次，请稍后再试";
inline constexpr char kExportFailed[] = "导出失败:";
inline constexpr char kReplayNotFinished[] = "只能回放已完成的场次";
inline constexpr char kReplayTooLarge[] = "场次的笔迹记录太大，无法回放";
inline constexpr char kInkClearNotFinished[] = "进行中的场次不能清除笔迹记录：签约完成后再清除";
inline constexpr char kInkRecordNotRead[] = "无法读取笔迹记录:";
inline constexpr char kInkRecordNotCleared[] = "无法清除笔迹记录:";

// ---- the pre-flight page and the phone test ----
inline constexpr char kUnknownDevice[] = "未知设备";
// At start-up, each followed by an address with the port.
inline constexpr char kConsoleAddress[] = "管理台地址:";
inline constexpr char kPhoneAddress[] = "手机可用地址:";
inline constexpr char kNoPhoneAddress[] =
    "未找到局域网地址:手机无法连接,请先连接活动现场的网络(管理台的开场前检查可逐项确认)";
inline constexpr char kProbeTokenWrong[] = "测试码无效,请重新扫描控制台的测试二维码";
inline constexpr char kProbeRoundTrip[] = "往返时间无效";
inline constexpr char kKeyTooSimple[] =
    "密钥太简单:请换成16位随机字符(大小写字母、数字、符号混合),或删除后让服务器重新生成";
inline constexpr char kDataDirNotWritable[] = "数据文件夹无法写入:";
inline constexpr char kAutoStartElsewhere[] = "开机自动启动只能在运行服务器的电脑上设置";
inline constexpr char kAutoStartUnsupported[] = "只有 Windows 版支持开机自动启动";
inline constexpr char kAutoStartNotSet[] = "开机自动启动设置失败:";
inline constexpr char kAutoStartOnOff[] = "on 必须是 1 或 0";

}  // namespace conf::msg
