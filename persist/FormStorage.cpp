/*
 * Stores one form's window placement and a fixed set of control values in the shared XmlStorage,
 * and puts them back. restoreFormPlacement runs at most once per object: it checks the stored
 * FormVersion, then reads the placement through the placement host and the control values through
 * the properties host, either of which may be absent. saveFormPlacement always writes the version,
 * but it writes placement and properties only after a successful restore, so a form whose restore
 * was refused or never tried does not overwrite what is stored. Positions are written under both a
 * desktop-size key and a plain key, and reading prefers the desktop-size key.
 */
#include "FormStorage.h"

#include "persist/XmlStorage.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace velmora {

namespace {

    // Value names within the form's section; renaming one leaves values saved under the old name
    // unread.
    const QString kFormVersionKey = QStringLiteral("FormVersion");
    const QString kShowCmdKey = QStringLiteral("ShowCmd");
    const QString kFlagsKey = QStringLiteral("Flags");
    const QString kPixelsPerInchKey = QStringLiteral("PixelsPerInch");
    const QString kMinMaxPosKey = QStringLiteral("MinMaxPos");
    const QString kNormPosKey = QStringLiteral("NormPos");
    const QString kFoldersPanelWidthKey = QStringLiteral("FoldersPanel_Width");
    const QString kItemsPanelHeightKey = QStringLiteral("ItemsPanel_Height");
    const QString kMarkAsDuplicatesKey = QStringLiteral("MarkAsDuplicates_ItemIndex");
    const QString kDeleteRadioKey = QStringLiteral("DeleteRadio_Checked");
    const QString kMoveRadioKey = QStringLiteral("MoveToDeletedItemsRadio_Checked");
    const QString kAcrossFoldersKey = QStringLiteral("AcrossFoldersCheck_Checked");
    const QString kMergeFlagsKey = QStringLiteral("MergeFlagsCheck_Checked");

    // Saturates instead of wrapping: 5000000000 becomes 2147483647 and -5000000000 becomes
    // -2147483648.
    int clampToInt(qint64 value)
    {
        return static_cast<int>(
            std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }

    // The four comma-separated numbers of a position text; a missing field or one that is no number keeps the
    // value given in `fields`.
    void parseFields(const QString& text, int (&fields)[4])
    {
        const QStringList parts = text.split(QLatin1Char(','));
        // Fields after the fourth are ignored: "10, 20,x" sets fields 0 and 1 to 10 and 20 and
        // leaves fields 2 and 3 as given.
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            bool ok = false;
            const qint64 value = parts.at(i).trimmed().toLongLong(&ok, 10);
            if (ok) {
                fields[i] = clampToInt(value);
            }
        }
    }

    // Inverse of parseFields: (0, 0, 800, 600) gives "0,0,800,600".
    QString joinFields(int a, int b, int c, int d)
    {
        return QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d);
    }

} // namespace

// m_sectionPath is the form name followed by a backslash, for example "Main\" for a form named
// Main.
FormStorage::FormStorage(XmlStorage& storage, const QString& formName)
    : m_storage(storage)
    , m_sectionPath(formName + QLatin1Char('\\'))
{
}

// Each accessor forwards to the shared storage with the key passed through fullKey, so callers
// give only the short name.
bool FormStorage::valueStored(const QString& key) const
{
    return m_storage.valueStored(fullKey(key));
}

bool FormStorage::readBoolean(const QString& key, bool defaultValue) const
{
    return m_storage.readBoolean(fullKey(key), defaultValue);
}

qint64 FormStorage::readInteger(const QString& key, qint64 defaultValue) const
{
    return m_storage.readInteger(fullKey(key), defaultValue);
}

QString FormStorage::readString(const QString& key, const QString& defaultValue) const
{
    return m_storage.readString(fullKey(key), defaultValue);
}

void FormStorage::writeBoolean(const QString& key, bool value)
{
    m_storage.writeBoolean(fullKey(key), value);
}

void FormStorage::writeInteger(const QString& key, qint64 value)
{
    m_storage.writeInteger(fullKey(key), value);
}

void FormStorage::writeString(const QString& key, const QString& value)
{
    m_storage.writeString(fullKey(key), value);
}

// For base "NormPos" on a 1920 by 1080 desktop this gives "NormPos(1920x1080)".
QString FormStorage::DesktopKey(const QString& base, QSize desktop)
{
    return QStringLiteral("%1(%2x%3)").arg(base).arg(desktop.width()).arg(desktop.height());
}

// The number stored under ShowCmd: minimized 2, maximized 3, normal 1; ShowStateOf reads it back.
int FormStorage::ShowCmdOf(WindowShowState state)
{
    switch (state) {
    case WindowShowState::Minimized:
        return 2;
    case WindowShowState::Maximized:
        return 3;
    case WindowShowState::Normal:
        break;
    }
    return 1;
}

// Also reads 6 and 7 as minimized; 1 and any other unlisted number give a normal window.
WindowShowState FormStorage::ShowStateOf(qint64 showCmd)
{
    switch (showCmd) {
    case 2:
    case 6:
    case 7:
        return WindowShowState::Minimized;
    case 3:
        return WindowShowState::Maximized;
    default:
        return WindowShowState::Normal;
    }
}

// The default is widened for readInteger, and the result is saturated back to int.
int FormStorage::readInt(const QString& key, int defaultValue) const
{
    return clampToInt(readInteger(key, defaultValue));
}

// The first call decides and caches the answer, and later calls return it without reading storage.
// A stored FormVersion below kFormVersion refuses the restore and leaves m_restored false, which
// also stops saveFormPlacement from writing placement and properties. With no FormVersion stored,
// the default equals kFormVersion, so a first run restores and the hosts keep their values
// wherever no key exists.
bool FormStorage::restoreFormPlacement()
{
    if (m_restoreTried) {
        return m_restored;
    }
    m_restoreTried = true;
    if (readInteger(kFormVersionKey, kFormVersion) < kFormVersion) {
        return false;
    }
    restorePlacement();
    restoreProperties();
    m_restored = true;
    return true;
}

// found is only ever set, never cleared, so callers start it false; with neither key stored the
// result is an empty string.
QString FormStorage::storedText(const QString& base, QSize desktop, bool& found) const
{
    // A key of the present desktop size wins; the plain key holds the last save at any size.
    for (const QString& key : { DesktopKey(base, desktop), base }) {
        if (valueStored(key)) {
            found = true;
            return readString(key, {});
        }
    }
    return {};
}

// Nothing from storage touches the rectangle unless MinMaxPos or NormPos is stored. Missing
// position fields become 0, while missing rectangle fields keep the host's current edges.
void FormStorage::restorePlacement()
{
    if (!m_placementHost) {
        return;
    }
    WindowPlacementHost& host = *m_placementHost;
    WindowPlacement placement = host.placement();
    const QSize desktop = host.desktopSize();

    bool positionsFound = false;
    bool rectangleFound = false;
    const QString positionsText = storedText(kMinMaxPosKey, desktop, positionsFound);
    const QString rectangleText = storedText(kNormPosKey, desktop, rectangleFound);
    if (positionsFound || rectangleFound) {
        placement.flags = readInt(kFlagsKey, placement.flags);
        int positions[4] = { 0, 0, 0, 0 };
        parseFields(positionsText, positions);
        placement.minPosition = QPoint(positions[0], positions[1]);
        placement.maxPosition = QPoint(positions[2], positions[3]);
        int edges[4] = { placement.left, placement.top, placement.right, placement.bottom };
        parseFields(rectangleText, edges);
        placement.left = edges[0];
        placement.top = edges[1];
        placement.right = edges[2];
        placement.bottom = edges[3];

        // A missing PixelsPerInch reads as the present value and so passes the check. The
        // bottom-right test point lies one pixel inside right and bottom.
        const int pixelsPerInch = host.screenPixelsPerInch();
        // A rectangle saved at another resolution, or one that would leave the window off every monitor,
        // is not applied: the window stays where the layout puts it.
        if (readInteger(kPixelsPerInchKey, pixelsPerInch) == pixelsPerInch && placement.left < placement.right
            && host.pointOnMonitor(QPoint(placement.left, placement.top))
            && host.pointOnMonitor(QPoint(placement.right - 1, placement.bottom - 1))) {
            host.setPlacement(placement);
        }
    }
    // Runs even when the rectangle was rejected or nothing was stored; without a ShowCmd key the
    // window keeps its present state.
    const qint64 showCmd = readInteger(kShowCmdKey, ShowCmdOf(host.placement().showState));
    host.setShowState(ShowStateOf(showCmd));
}

// Each property keeps the host's present value when its key is missing, and the whole set goes
// back to the host in one call.
void FormStorage::restoreProperties()
{
    if (!m_propertiesHost) {
        return;
    }
    StoredProperties properties = m_propertiesHost->storedProperties();
    properties.foldersPanelWidth = readInt(kFoldersPanelWidthKey, properties.foldersPanelWidth);
    properties.itemsPanelHeight = readInt(kItemsPanelHeightKey, properties.itemsPanelHeight);
    properties.markAsDuplicatesItemIndex = readInt(kMarkAsDuplicatesKey, properties.markAsDuplicatesItemIndex);
    properties.deleteRadioChecked = readBoolean(kDeleteRadioKey, properties.deleteRadioChecked);
    properties.moveToDeletedItemsRadioChecked = readBoolean(kMoveRadioKey, properties.moveToDeletedItemsRadioChecked);
    properties.acrossFoldersChecked = readBoolean(kAcrossFoldersKey, properties.acrossFoldersChecked);
    properties.mergeFlagsChecked = readBoolean(kMergeFlagsKey, properties.mergeFlagsChecked);
    m_propertiesHost->setStoredProperties(properties);
}

// Marks the form saved even when only the version is written, so saveIfNotSaved does not call
// again.
void FormStorage::saveFormPlacement()
{
    m_saved = true;
    writeInteger(kFormVersionKey, kFormVersion);
    if (!m_restored) {
        return;
    }
    savePlacement();
    saveProperties();
}

// Lets a closing path save without writing a second time once saveFormPlacement has run.
void FormStorage::saveIfNotSaved()
{
    if (!m_saved) {
        saveFormPlacement();
    }
}

// Positions and rectangle go under the desktop-size key and under the plain key; the plain one is
// what storedText falls back to on a desktop size not seen before.
void FormStorage::savePlacement()
{
    if (!m_placementHost) {
        return;
    }
    const WindowPlacement placement = m_placementHost->placement();
    const QSize desktop = m_placementHost->desktopSize();
    writeInteger(kShowCmdKey, ShowCmdOf(placement.showState));
    writeInteger(kFlagsKey, placement.flags);
    writeInteger(kPixelsPerInchKey, m_placementHost->screenPixelsPerInch());
    const QString positions = joinFields(placement.minPosition.x(), placement.minPosition.y(),
                                         placement.maxPosition.x(), placement.maxPosition.y());
    writeString(DesktopKey(kMinMaxPosKey, desktop), positions);
    writeString(kMinMaxPosKey, positions);
    const QString rectangle = joinFields(placement.left, placement.top, placement.right, placement.bottom);
    writeString(DesktopKey(kNormPosKey, desktop), rectangle);
    writeString(kNormPosKey, rectangle);
}

// Mirror of restoreProperties under the same value names.
void FormStorage::saveProperties()
{
    if (!m_propertiesHost) {
        return;
    }
    const StoredProperties properties = m_propertiesHost->storedProperties();
    writeInteger(kFoldersPanelWidthKey, properties.foldersPanelWidth);
    writeInteger(kItemsPanelHeightKey, properties.itemsPanelHeight);
    writeInteger(kMarkAsDuplicatesKey, properties.markAsDuplicatesItemIndex);
    writeBoolean(kDeleteRadioKey, properties.deleteRadioChecked);
    writeBoolean(kMoveRadioKey, properties.moveToDeletedItemsRadioChecked);
    writeBoolean(kAcrossFoldersKey, properties.acrossFoldersChecked);
    writeBoolean(kMergeFlagsKey, properties.mergeFlagsChecked);
}

} // namespace velmora
