#include "app/failure_texts.h"

#include <cstring>

#include "procs/exceptions.h"

namespace tessaly {

namespace {

QString Quoted(const std::string& name) {
    return QStringLiteral("“") + QString::fromStdString(QuotedName(name)) + QStringLiteral("”");
}

QString TypeWord(TFileType type) {
    switch (type) {
        case TFileType::File:
            return QStringLiteral("文件");
        case TFileType::NamedPipe:
            return QStringLiteral("命名管道");
        case TFileType::Socket:
            return QStringLiteral("套接字");
        case TFileType::Device:
            return QStringLiteral("设备");
        case TFileType::Folder:
            return QStringLiteral("文件夹");
    }
    return {};
}

// The words before the reason, with the file's name; empty for no file.
QString ActionWords(TFileAction action, const std::string& path) {
    const QString name = Quoted(FullPath(path));
    switch (action) {
        case TFileAction::None:
            return {};
        case TFileAction::Open:
            return QStringLiteral("无法打开文件") + name;
        case TFileAction::Create:
            return QStringLiteral("无法创建文件") + name;
        case TFileAction::Read:
            return QStringLiteral("无法读取文件") + name;
        case TFileAction::Write:
            return QStringLiteral("无法写入文件") + name;
    }
    return {};
}

QString Reason(const TFailure& failure);

QString ErrorReason(int error) {
    return Reason(ErrorFailure(error));
}

// The reason, without a full stop.
QString Reason(const TFailure& failure) {
    switch (failure.kind) {
        case TFailureKind::Missing:
            return failure.action == TFileAction::Open || failure.action == TFileAction::None
                       ? QStringLiteral("文件不存在")
                       : QStringLiteral("它所在的文件夹不存在");
        case TFailureKind::NotAFolder:
            return QStringLiteral("路径中有一项不是文件夹");
        case TFailureKind::Folder:
            return QStringLiteral("这是一个文件夹");
        case TFailureKind::NotRegularFile:
            return QStringLiteral("这不是普通文件");
        case TFailureKind::NoAccess:
            return QStringLiteral("没有访问权限");
        case TFailureKind::NotPermitted:
            return QStringLiteral("不允许这样操作");
        case TFailureKind::ReadOnlyFileSystem:
            return QStringLiteral("文件系统是只读的");
        case TFailureKind::ReadOnlyFolder:
            return QStringLiteral("文件夹") + Quoted(failure.folder) +
                   QStringLiteral("不能写入（") + ErrorReason(failure.error) + QStringLiteral("）");
        case TFailureKind::OthersLink:
            return QStringLiteral("这是共享文件夹") + Quoted(failure.folder) +
                   QStringLiteral("中另一用户的符号链接");
        case TFailureKind::LinkToNothing:
            return QStringLiteral("这是共享文件夹") + Quoted(failure.folder) +
                   QStringLiteral("中指向不存在文件的符号链接");
        case TFailureKind::OthersFile: {
            QString reason = QStringLiteral("这是另一用户") + Quoted(failure.user) +
                             QStringLiteral("的") + TypeWord(failure.fileType);
            if (!failure.folder.empty())
                reason += QStringLiteral("，位于共享文件夹") + Quoted(failure.folder) +
                          QStringLiteral("中");
            return reason;
        }
        case TFailureKind::InputItself:
            return QStringLiteral("它就是输入文件");
        case TFailureKind::Exists:
            return QStringLiteral("文件已存在");
        case TFailureKind::DiskFull:
            return QStringLiteral("磁盘已满");
        case TFailureKind::IoError:
            return QStringLiteral("读写设备时出错");
        case TFailureKind::BrokenPipe:
            return QStringLiteral("读取管道的进程已经退出");
        case TFailureKind::NoPipeReader:
            return QStringLiteral("没有进程在读取这个管道");
        case TFailureKind::LinkLoop:
            return QStringLiteral("符号链接层数过多");
        case TFailureKind::BadDescriptor:
            return QStringLiteral("文件描述符无效");
        case TFailureKind::Changed:
            return QStringLiteral("读取期间文件被改动了");
        case TFailureKind::Replaced:
            return QStringLiteral("打开期间文件被替换了");
        case TFailureKind::FolderNotSynced:
            return QStringLiteral("文件已就位，但它所在的文件夹未能写入磁盘（") +
                   ErrorReason(failure.error) + QStringLiteral("）");
        case TFailureKind::NotUtf8:
            return QStringLiteral("钥匙密码的第 %1 个字节不是有效的 UTF-8 文字")
                .arg(failure.number);
        case TFailureKind::OutsideGbk:
            return QStringLiteral("钥匙密码的第 %1 个字符不在 GBK 字符集中，请换用其他字符")
                .arg(failure.number);
        case TFailureKind::NoConverter:
            return QStringLiteral("系统无法把文字转换为 GBK 编码");
        case TFailureKind::NoRandom:
            return QStringLiteral("系统的随机数来源出错");
        case TFailureKind::Other: {
            const QString system = QString::fromLocal8Bit(
                failure.error != 0 ? std::strerror(failure.error) : failure.reason.c_str());
            return QStringLiteral("系统报告：") + system;
        }
    }
    return {};
}

}  // namespace

QString WindowFailureText(const TFailure& failure) {
    const QString head = ActionWords(failure.action, failure.path);
    const QString reason = Reason(failure);
    return (head.isEmpty() ? reason : head + QStringLiteral("：") + reason) + QStringLiteral("。");
}

}  // namespace tessaly
