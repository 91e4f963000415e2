/*
 * Builds and runs the main window: a toolbar, three stacked pages (the results with the folder
 * tree, duplicates and preview; the comparison fields; the removal settings), a hint footer and a
 * status bar. The folder and results trees (m_folders, m_results) hold the data. TreeItemModel
 * adapters show them in the two QTreeViews, and DuplicateRuns does the search and removal, calling
 * back into this window through its RunHost methods for progress, input handling and
 * confirmations. The constructor builds the widgets, then the models, then opens the store in
 * FormCreate. The first show restores placement, pane sizes and saved ticks, and closing saves
 * them back. Every dialog goes through m_prompts, which MainFormOptions may supply.
 */
#include "TMainForm.h"

#include "AppIcon.h"
#include "CaptionPanel.h"
#include "CompareDialog.h"
#include "FieldCheckList.h"
#include "FlatButton.h"
#include "PreviewBrowser.h"
#include "Scale.h"
#include "TAboutForm.h"
#include "UserPrompts.h"
#include "WebLinks.h"
#include "models/TreeItemModel.h"

#include "detection/ComparedRow.h"
#include "detection/ComparisonHtml.h"
#include "detection/PreviewHeader.h"
#include "persist/DataFiles.h"
#include "persist/ExceptionLogger.h"
#include "persist/PreferredFolders.h"
#include "persist/TreeState.h"
#include "platform/DataFolder.h"
#include "platform/OfficeOutlook.h"
#include "store/OpenStore.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace velmora {

// Caption is the window title; HintH1 and HintH2 are rich text for the Hints label, which turns
// their <br> into a line break.
const QString TMainForm::Caption = QStringLiteral("Velmora for Outlook Express and Windows Mail");
const QString TMainForm::HintH1 = QStringLiteral(
    "To begin select folders for search in \"Search in Folder\" panel and click \"Search\" button.<br>Found "
    "duplicates will be displayed in \"Found Duplicates\" panel. Select a duplicate to preview it in \"Item "
    "Preview\".");
const QString TMainForm::HintH2
    = QStringLiteral("Select fields for comparison. Item is marked as duplicate if all selected fields are the "
                     "same. So to find more duplicates select fewer fields.");
const QString TMainForm::StoreNotAvailable
    = QStringLiteral("Microsoft Outlook Express or Windows Mail is not available.");
const QString TMainForm::OfficeVersionText = QStringLiteral("Outlook Express or Windows Mail Version: ");
const QString TMainForm::OfficeOutlookQuestion
    = QStringLiteral("We have detected that you have Office Outlook installed. \r\n\r\n"
                     "This duplicate remover is for Outlook Express, not Office Outlook (e.g. 2010 or 2013). \r\n\r\n"
                     "Would you like to download duplicate remover for Office Outlook? ");

namespace {

    // A glyph from the desktop's icon theme, or the style's standard picture where the theme has none.
    QIcon glyph(const QWidget* widget, std::initializer_list<const char*> names, QStyle::StandardPixmap fallback)
    {
        // The first name the theme has wins, so the names are listed in order of preference; the
        // style's picture is used only when none is found.
        for (const char* name : names) {
            const QString themed = QString::fromLatin1(name);
            if (QIcon::hasThemeIcon(themed)) {
                return QIcon::fromTheme(themed);
            }
        }
        return widget->style()->standardIcon(fallback);
    }

    // `width` is in design pixels and scaled by px; the layout has no spacing, so the buttons sit
    // edge to edge within 2-pixel side margins.
    QGroupBox* toolbarBox(const QString& title, int width, QWidget* parent)
    {
        auto* box = new QGroupBox(title, parent);
        box->setFixedWidth(px(parent, width));
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(px(parent, 2), 0, px(parent, 2), 0);
        layout->setSpacing(0);
        return box;
    }

    // What "LastStore" keeps: a folder's absolute path, or a server account's address as the store names it,
    // which never holds a password.
    QString rememberedLocation(const QString& location, MailStore& store)
    {
        // A folder is kept absolute: "mail", opened from /home/u, is stored as "/home/u/mail" and
        // still resolves when the program starts elsewhere.
        return isServerLocation(location) ? store.identity() : QDir(location).absolutePath();
    }

} // namespace

TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_prompts(m_options.prompts ? m_options.prompts : std::make_shared<QtUserPrompts>())
{
    // Options the caller left empty are filled with the defaults before anything reads them.
    if (!m_options.isOfficeOutlookInstalled) {
        m_options.isOfficeOutlookInstalled = IsOfficeOutlookInstalled;
    }
    if (!m_options.openStore) {
        // The default opener asks for a password through m_prompts; a cancelled prompt sets
        // m_passwordCancelled, so that openStoreAt says nothing about the failure that follows.
        m_options.openStore = [this](const QString& location) {
            StoreOpenOptions opening;
            opening.askPassword = [this](const QString& account) -> std::optional<QByteArray> {
                const std::optional<QString> password = m_prompts->askPassword(this, account);
                if (!password) {
                    m_passwordCancelled = true;
                    return std::nullopt;
                }
                return password->toUtf8();
            };
            return velmora::openStore(location, opening);
        };
    }
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(Caption);

    // Tahoma where installed, else DejaVu Sans, at 8 points, the size the window's fixed pixel
    // layout was measured with.
    QFont font = this->font();
    font.setFamilies({ QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans") });
    font.setPointSize(8);
    setFont(font);

    // The widgets must exist first: connectTrees, DuplicateRuns and FormCreate all reach into the
    // views, buttons and labels.
    buildComponents();
    resize(px(this, 800), px(this, 600));
    // 816 x 638 outside is 800 x 600 inside the frame the window was designed with.
    setMinimumSize(px(this, 800), px(this, 600));

    // Both trees read folders and messages through the one session.
    m_results.setFolderManager(&m_session);
    m_folders.setFolderManager(&m_session);
    m_folders.setHintHandler([this](const QString& hint) { setHint(hint); });
    // Created after buildComponents has connected the settings widgets, which is why their
    // handlers check m_runs for null.
    m_runs = std::make_unique<DuplicateRuns>(*this, m_session, m_results, m_folders, m_fieldTicks, m_collator);
    connectTrees();
    // The form storage reads and writes the window's geometry and settings through placement(),
    // setPlacement(), storedProperties() and setStoredProperties() below.
    aFormStorage.setPlacementHost(this);
    aFormStorage.setPropertiesHost(this);
    // Last, so that the store it opens finds its folder tree already attached to a view.
    FormCreate();
}

TMainForm::~TMainForm()
{
    // Settings are written before FormDestroy detaches the session handlers and the error log.
    aFormStorage.saveIfNotSaved();
    FormDestroy();
    // The components go before the core objects they show (members die before the QWidget base would delete
    // its children).
    delete MainPanel;
    // bMenu is a child of the window itself, not of MainPanel, so it is deleted on its own here.
    delete bMenu;
    MainPanel = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Layout

void TMainForm::buildComponents()
{
    // MainPanel holds, top to bottom, the toolbar, the pages (the only part that stretches), the
    // hint footer and the status bar.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    MainPanel = new QWidget(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    outer->addWidget(MainPanel);

    auto* layout = new QVBoxLayout(MainPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Toolbar = buildToolbar();
    layout->addWidget(Toolbar);

    MainPage = new QStackedWidget(MainPanel);
    MainPage->setObjectName(QStringLiteral("MainPage"));
    SearchResults = buildSearchResults();
    SearchSettings = buildSearchSettings();
    RemovalSettings = buildRemovalSettings();
    MainPage->addWidget(SearchResults);
    MainPage->addWidget(SearchSettings);
    MainPage->addWidget(RemovalSettings);
    // Index 0 is the results, 1 the search settings and 2 the removal settings; SwitchClick and
    // showPage rely on this order.
    MainPage->setCurrentIndex(0);
    layout->addWidget(MainPage, 1);

    Footer = new QWidget(MainPanel);
    Footer->setObjectName(QStringLiteral("Footer"));
    Footer->setFixedHeight(px(this, 32));
    auto* footerLayout = new QHBoxLayout(Footer);
    footerLayout->setContentsMargins(px(this, 7), 0, px(this, 7), 0);
    Hints = new QLabel(Footer);
    Hints->setObjectName(QStringLiteral("Hints"));
    Hints->setTextFormat(Qt::RichText);
    Hints->setWordWrap(true);
    Hints->setOpenExternalLinks(false);
    footerLayout->addWidget(Hints);
    layout->addWidget(Footer);

    StatusBar = new QStatusBar(MainPanel);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(px(this, 19));
    StatusBar->setSizeGripEnabled(true);
    // Panel 0 holds the progress bar, which fills it exactly: 0 wide while idle, 400 while a run is busy.
    StatusPanel0 = new QWidget(StatusBar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    // With zero width the panel takes no room; setStatusPanelWidth widens it for a run.
    StatusPanel0->setFixedWidth(0);
    auto* panelLayout = new QHBoxLayout(StatusPanel0);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    ProgressBar = new QProgressBar(StatusPanel0);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    // 0 to 100 until a run calls setProgressRange with its own maximum.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setVisible(false);
    panelLayout->addWidget(ProgressBar);
    StatusPanel1 = new QLabel(StatusBar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setMinimumWidth(px(this, 50));
    // Stretch 0 against 1: panel 0 keeps its fixed width and panel 1 takes what is left.
    StatusBar->addWidget(StatusPanel0, 0);
    StatusBar->addWidget(StatusPanel1, 1);
    StatusRunState = new QLabel(StatusBar);
    StatusRunState->setObjectName(QStringLiteral("StatusRunState"));
    // A permanent widget sits at the right end; it stays hidden until runCommand reports a
    // cancelled run.
    StatusRunState->hide();
    StatusBar->addPermanentWidget(StatusRunState);
    layout->addWidget(StatusBar);
}

QWidget* TMainForm::buildToolbar()
{
    auto* bar = new QWidget(MainPanel);
    bar->setObjectName(QStringLiteral("Toolbar"));
    bar->setFixedHeight(px(this, 81));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(px(this, 4), 0, px(this, 4), px(this, 1));
    layout->setSpacing(px(this, 4));

    // Design sizes go through px, so the toolbar scales with the screen's resolution.
    const QSize button(px(this, 64), px(this, 64));
    const QSize wideButton(px(this, 80), px(this, 64));

    // "Open Store" leads the Action box, which grows by one button for it.
    ActionBox = toolbarBox(QStringLiteral("Action"), 196 + 64, bar);
    ActionBox->setObjectName(QStringLiteral("ActionBox"));
    OpenStoreButton = new FlatButton(QStringLiteral("Open Store"),
                                     glyph(this, { "document-open", "folder-open" }, QStyle::SP_DirOpenIcon), button);
    SearchButton
        = new FlatButton(QStringLiteral("Search"),
                         glyph(this, { "edit-find", "system-search" }, QStyle::SP_FileDialogContentsView), button);
    RemoveButton = new FlatButton(QStringLiteral("Remove"),
                                  glyph(this, { "edit-delete", "user-trash" }, QStyle::SP_TrashIcon), button);
    CancelButton
        = new FlatButton(QStringLiteral("Cancel"), glyph(this, { "process-stop" }, QStyle::SP_BrowserStop), button);
    for (FlatButton* b : { OpenStoreButton, SearchButton, RemoveButton, CancelButton }) {
        ActionBox->layout()->addWidget(b);
    }
    OpenStoreButton->setObjectName(QStringLiteral("OpenStoreButton"));
    SearchButton->setObjectName(QStringLiteral("SearchButton"));
    RemoveButton->setObjectName(QStringLiteral("RemoveButton"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));

    SwitchViewBox = toolbarBox(QStringLiteral("Switch View"), 196, bar);
    SwitchViewBox->setObjectName(QStringLiteral("SwitchViewBox"));
    ResultsButton
        = new FlatButton(QStringLiteral("Search Results"),
                         glyph(this, { "view-list-details", "view-list" }, QStyle::SP_FileDialogDetailedView), button);
    SearchSettingsButton = new FlatButton(
        QStringLiteral("Search Settings"),
        glyph(this, { "preferences-system", "document-properties" }, QStyle::SP_FileDialogInfoView), button);
    RemovalSettingsButton
        = new FlatButton(QStringLiteral("Removal Settings"),
                         glyph(this, { "preferences-other", "edit-clear" }, QStyle::SP_DialogResetButton), button);
    for (FlatButton* b : { ResultsButton, SearchSettingsButton, RemovalSettingsButton }) {
        SwitchViewBox->layout()->addWidget(b);
    }
    ResultsButton->setObjectName(QStringLiteral("ResultsButton"));
    SearchSettingsButton->setObjectName(QStringLiteral("SearchSettingsButton"));
    RemovalSettingsButton->setObjectName(QStringLiteral("RemovalSettingsButton"));

    HelpBox = toolbarBox(QStringLiteral("Help"), 84, bar);
    HelpBox->setObjectName(QStringLiteral("HelpBox"));
    HelpButton
        = new FlatButton(QStringLiteral("Help"),
                         glyph(this, { "help-browser", "help-contents" }, QStyle::SP_DialogHelpButton), wideButton);
    HelpButton->setObjectName(QStringLiteral("HelpButton"));
    HelpBox->layout()->addWidget(HelpButton);

    UpgradeBox = toolbarBox(QStringLiteral("More Add-ins"), 84, bar);
    UpgradeBox->setObjectName(QStringLiteral("UpgradeBox"));
    UpgradeButton = new FlatButton(
        QStringLiteral("Get More Add-ins"),
        glyph(this, { "system-software-install", "package-x-generic" }, QStyle::SP_ArrowDown), wideButton);
    UpgradeButton->setObjectName(QStringLiteral("UpgradeButton"));
    UpgradeBox->layout()->addWidget(UpgradeButton);

    layout->addWidget(ActionBox);
    layout->addWidget(SwitchViewBox);
    layout->addWidget(HelpBox);
    layout->addStretch(1);
    layout->addWidget(UpgradeBox);

    bMenu = new QMenu(this);
    bMenu->setObjectName(QStringLiteral("bMenu"));
    Web = bMenu->addAction(QStringLiteral("Velmora on the Web"));
    Help = bMenu->addAction(QStringLiteral("Help"));
    bMenu->addSeparator();
    SendErrorReport = bMenu->addAction(QStringLiteral("Send Error Report..."));
    About = bMenu->addAction(QStringLiteral("About..."));
    // Any press on the button opens the menu below its bottom-left corner.
    HelpButton->setMenu(bMenu);
    // InstantPopup: the whole button opens the menu, and clicked() is not used for it.
    HelpButton->setPopupMode(QToolButton::InstantPopup);

    // A press on "Open Store" chooses a folder; its arrow also offers a mail server.
    OpenStoreMenu = new QMenu(this);
    OpenStoreMenu->setObjectName(QStringLiteral("OpenStoreMenu"));
    OpenFolder = OpenStoreMenu->addAction(QStringLiteral("Open Folder..."));
    OpenServer = OpenStoreMenu->addAction(QStringLiteral("Open Server..."));
    OpenStoreButton->setMenu(OpenStoreMenu);
    // MenuButtonPopup splits the button: its main part emits clicked(), its arrow opens
    // OpenStoreMenu.
    OpenStoreButton->setPopupMode(QToolButton::MenuButtonPopup);
    // "Open Folder..." and a plain press of the button do the same thing.
    connect(OpenFolder, &QAction::triggered, this, [this] { OpenStoreButtonClick(); });
    connect(OpenServer, &QAction::triggered, this, [this] { OpenServerClick(); });

    connect(OpenStoreButton, &QToolButton::clicked, this, [this] { OpenStoreButtonClick(); });
    connect(SearchButton, &QToolButton::clicked, this, [this] { SearchButtonClick(); });
    connect(RemoveButton, &QToolButton::clicked, this, [this] { RemoveButtonClick(); });
    connect(CancelButton, &QToolButton::clicked, this, [this] { CancelButtonClick(); });
    // The button is captured so that SwitchClick can tell the pages apart by pointer.
    for (FlatButton* b : { ResultsButton, SearchSettingsButton, RemovalSettingsButton }) {
        connect(b, &QToolButton::clicked, this, [this, b] { SwitchClick(b); });
    }
    connect(UpgradeButton, &QToolButton::clicked, this, [this] { UpgradeButtonClick(); });
    connect(Web, &QAction::triggered, this, [this] { WebClick(); });
    connect(Help, &QAction::triggered, this, [this] { HelpClick(); });
    connect(SendErrorReport, &QAction::triggered, this, [this] { SendErrorReportClick(); });
    connect(About, &QAction::triggered, this, [this] { AboutClick(); });
    return bar;
}

QWidget* TMainForm::buildSearchResults()
{
    auto* page = new QWidget(MainPage);
    page->setObjectName(QStringLiteral("SearchResults"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    HSplitter = new QSplitter(Qt::Horizontal, page);
    HSplitter->setObjectName(QStringLiteral("HSplitter"));
    // Panes cannot be dragged to zero, so a stored size read back from a splitter is always
    // positive.
    HSplitter->setChildrenCollapsible(false);
    HSplitter->setHandleWidth(px(this, 3));

    FoldersPanel = new CaptionPanel(QStringLiteral("Search in Folders"), HSplitter);
    FoldersPanel->setObjectName(QStringLiteral("FoldersPanel"));
    FoldersVST = new QTreeView(FoldersPanel);
    FoldersVST->setObjectName(QStringLiteral("FoldersVST"));
    FoldersVST->setHeaderHidden(true);
    FoldersVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    FoldersVST->setExpandsOnDoubleClick(true);
    FoldersPanel->setContent(FoldersVST);

    RightPanel = new QWidget(HSplitter);
    RightPanel->setObjectName(QStringLiteral("RightPanel"));
    auto* rightLayout = new QVBoxLayout(RightPanel);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    VSplitter = new QSplitter(Qt::Vertical, RightPanel);
    VSplitter->setObjectName(QStringLiteral("VSplitter"));
    VSplitter->setChildrenCollapsible(false);
    VSplitter->setHandleWidth(px(this, 3));
    rightLayout->addWidget(VSplitter);

    ItemsPanel = new CaptionPanel(QStringLiteral("Found Duplicates"), VSplitter);
    ItemsPanel->setObjectName(QStringLiteral("ItemsPanel"));
    ItemsVST = new QTreeView(ItemsPanel);
    ItemsVST->setObjectName(QStringLiteral("ItemsVST"));
    ItemsVST->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Two rows can be selected for "Compare".
    ItemsVST->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view never sorts by itself; header clicks go to the results tree (see sectionClicked
    // below), which orders its own rows.
    ItemsVST->setSortingEnabled(false);
    ItemsVST->header()->setSectionsClickable(true);
    ItemsVST->header()->setSortIndicatorShown(false);
    // The last column runs to the right edge, and the selection band with it.
    ItemsVST->header()->setStretchLastSection(true);
    // Stored widths go down to 10 pixels; the style's larger minimum would widen them and save them back wider.
    ItemsVST->header()->setMinimumSectionSize(10);
    ItemsVST->setUniformRowHeights(true);
    // The hidden columns are shown or hidden from the header's menu.
    ItemsVST->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    ItemsPanel->setContent(ItemsVST);

    PreviewPanel = new CaptionPanel(QStringLiteral("Item Preview"), VSplitter);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    Preview = new PreviewBrowser(PreviewPanel);
    Preview->setObjectName(QStringLiteral("Preview"));
    PreviewPanel->setContent(Preview);

    VSplitter->addWidget(ItemsPanel);
    VSplitter->addWidget(PreviewPanel);
    // Growing the window grows only the preview and the right half; the duplicates list and the
    // folder pane keep their sizes.
    VSplitter->setStretchFactor(0, 0);
    VSplitter->setStretchFactor(1, 1);
    // These hold the sizes wanted until applyPaneSizes can set them on the laid-out splitters;
    // storedProperties reports them until then.
    m_itemsPanelHeight = px(this, 196);
    VSplitter->setSizes({ m_itemsPanelHeight, px(this, 300) });
    HSplitter->addWidget(FoldersPanel);
    HSplitter->addWidget(RightPanel);
    HSplitter->setStretchFactor(0, 0);
    HSplitter->setStretchFactor(1, 1);
    m_foldersPanelWidth = px(this, 240);
    HSplitter->setSizes({ m_foldersPanelWidth, px(this, 560) });

    // Focused rows and selection rectangles in the caption colour.
    for (QTreeView* tree : { FoldersVST, ItemsVST }) {
        QPalette colours = tree->palette();
        colours.setColor(QPalette::Highlight, CaptionPanel::captionColor());
        colours.setColor(QPalette::HighlightedText, Qt::white);
        tree->setPalette(colours);
    }
    layout->addWidget(HSplitter);
    return page;
}

QWidget* TMainForm::buildSearchSettings()
{
    auto* page = new QWidget(MainPage);
    page->setObjectName(QStringLiteral("SearchSettings"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    SearchSettingsPanel = new CaptionPanel(QStringLiteral("Item Fields Used for Comparison"), page);
    SearchSettingsPanel->setObjectName(QStringLiteral("SearchSettingsPanel"));
    auto* content = new QWidget(SearchSettingsPanel);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    // The list edits m_fieldTicks directly; searches and comparisons read the same object.
    EmailsCheckList = new FieldCheckList(m_fieldTicks, content);
    contentLayout->addWidget(EmailsCheckList, 1);

    SearchSettingsFooter = new QWidget(content);
    SearchSettingsFooter->setObjectName(QStringLiteral("SearchSettingsFooter"));
    SearchSettingsFooter->setFixedHeight(px(this, 34));
    auto* footer = new QHBoxLayout(SearchSettingsFooter);
    footer->setContentsMargins(px(this, 4), px(this, 4), px(this, 4), px(this, 5));
    AcrossFoldersCheck = new QCheckBox(QStringLiteral("Compare across folders"), SearchSettingsFooter);
    AcrossFoldersCheck->setObjectName(QStringLiteral("AcrossFoldersCheck"));
    AcrossFoldersCheck->setToolTip(QStringLiteral(
        "Off: each folder is searched on its own. On: a message and its copy in another ticked folder form one "
        "group, and the marking rule keeps one copy of the whole group."));
    footer->addWidget(AcrossFoldersCheck, 0, Qt::AlignBottom);
    footer->addStretch(1);
    CheckDefaultFieldsButton = new QPushButton(QStringLiteral("Check Default Fields *"), SearchSettingsFooter);
    CheckDefaultFieldsButton->setObjectName(QStringLiteral("CheckDefaultFieldsButton"));
    CheckDefaultFieldsButton->setFixedSize(px(this, 150), px(this, 25));
    UncheckAllButton = new QPushButton(QStringLiteral("Uncheck All"), SearchSettingsFooter);
    UncheckAllButton->setObjectName(QStringLiteral("UncheckAllButton"));
    UncheckAllButton->setFixedSize(px(this, 100), px(this, 25));
    footer->addWidget(CheckDefaultFieldsButton, 0, Qt::AlignBottom);
    footer->addWidget(UncheckAllButton, 0, Qt::AlignBottom);
    contentLayout->addWidget(SearchSettingsFooter);
    SearchSettingsPanel->setContent(content);
    layout->addWidget(SearchSettingsPanel);

    // Also read directly by ItemsVSTCompareClick, so a comparison follows the box even between
    // runs.
    connect(AcrossFoldersCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_runs) {
            m_runs->setAcrossFolders(checked);
        }
    });
    connect(CheckDefaultFieldsButton, &QPushButton::clicked, this, [this] { CheckDefaultFieldsButtonClick(); });
    connect(UncheckAllButton, &QPushButton::clicked, this, [this] { UncheckAllButtonClick(); });
    return page;
}

QWidget* TMainForm::buildRemovalSettings()
{
    auto* page = new QWidget(MainPage);
    page->setObjectName(QStringLiteral("RemovalSettings"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    RemovalSettingsPanel = new CaptionPanel(QStringLiteral("Duplicates Removal Settings"), page);
    RemovalSettingsPanel->setObjectName(QStringLiteral("RemovalSettingsPanel"));
    auto* content = new QWidget(RemovalSettingsPanel);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(px(this, 8), px(this, 8), px(this, 8), px(this, 8));
    contentLayout->setSpacing(px(this, 8));

    MarkAsDuplicates = new QGroupBox(QStringLiteral("Mark as Duplicates"), content);
    MarkAsDuplicates->setObjectName(QStringLiteral("MarkAsDuplicates"));
    MarkAsDuplicatesGroup = new QButtonGroup(MarkAsDuplicates);
    auto* grid = new QGridLayout(MarkAsDuplicates);
    // The order is the button id and the stored markAsDuplicatesItemIndex: 0 oldest, 1 smallest, 2
    // newest, 3 largest.
    const char* const rules[] = { "Oldest Items (according to Creation Time)", "Smallest Items (according to Size)",
                                  "Newest Items (according to Creation Time)", "Largest Items (according to Size)" };
    // Two columns, filled top to bottom.
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::fromLatin1(rules[i]), MarkAsDuplicates);
        MarkAsDuplicatesGroup->addButton(radio, i);
        // Row i % 2, column i / 2: ids 0 and 1 fill the left column, 2 and 3 the right one.
        grid->addWidget(radio, i % 2, i / 2);
    }
    // The group's signal is not connected yet, so this reaches only the button, not m_results.
    MarkAsDuplicatesGroup->button(0)->setChecked(true);
    contentLayout->addWidget(MarkAsDuplicates);

    RemoveDuplicatesBox = new QGroupBox(QStringLiteral("Remove Duplicates by"), content);
    RemoveDuplicatesBox->setObjectName(QStringLiteral("RemoveDuplicatesBox"));
    auto* removeLayout = new QVBoxLayout(RemoveDuplicatesBox);
    DeleteRadio = new QRadioButton(QStringLiteral("Deleting"), RemoveDuplicatesBox);
    DeleteRadio->setObjectName(QStringLiteral("DeleteRadio"));
    MoveToDeletedItemsRadio = new QRadioButton(QStringLiteral("Moving to Deleted Items"), RemoveDuplicatesBox);
    MoveToDeletedItemsRadio->setObjectName(QStringLiteral("MoveToDeletedItemsRadio"));
    // Also checked before its handler is connected, and m_runs does not exist yet at this point.
    DeleteRadio->setChecked(true);
    removeLayout->addWidget(DeleteRadio);
    removeLayout->addWidget(MoveToDeletedItemsRadio);
    contentLayout->addWidget(RemoveDuplicatesBox);
    KeptCopyBox = new QGroupBox(QStringLiteral("Kept Copy"), content);
    KeptCopyBox->setObjectName(QStringLiteral("KeptCopyBox"));
    auto* keptLayout = new QVBoxLayout(KeptCopyBox);
    MergeFlagsCheck = new QCheckBox(QStringLiteral("Give the kept copy the flags of the removed ones (replied, "
                                                   "flagged, read, draft)"),
                                    KeptCopyBox);
    MergeFlagsCheck->setObjectName(QStringLiteral("MergeFlagsCheck"));
    MergeFlagsCheck->setToolTip(QStringLiteral(
        "Before a copy is removed, the copy that stays gets its flags, so removing the answered copy does not make "
        "the message look unanswered. Maildir and IMAP stores keep flags; a copy whose flags cannot be kept stays."));
    keptLayout->addWidget(MergeFlagsCheck);
    contentLayout->addWidget(KeptCopyBox);
    contentLayout->addStretch(1);
    RemovalSettingsPanel->setContent(content);
    layout->addWidget(RemovalSettingsPanel);

    // idToggled fires for the button turned off as well; only the newly checked one is passed on.
    connect(MarkAsDuplicatesGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            m_results.setMarkAsDuplicates(id);
        }
    });
    connect(DeleteRadio, &QRadioButton::toggled, this, [this](bool checked) {
        if (m_runs) {
            m_runs->setDeleteForGood(checked);
        }
    });
    connect(MergeFlagsCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_runs) {
            m_runs->setMergeFlags(checked);
        }
    });
    return page;
}

void TMainForm::connectTrees()
{
    const QIcon folderIcon = glyph(this, { "folder" }, QStyle::SP_DirIcon);
    const QIcon messageIcon = velmora::messageIcon();

    m_foldersModel = new TreeItemModel(m_folders.model(), this);
    // Only column 0 gets a picture; the other columns stay bare.
    m_foldersModel->setIconProvider([folderIcon](int index) { return index == 0 ? folderIcon : QIcon(); });
    m_itemsModel = new TreeItemModel(m_results.model(), this);
    m_itemsModel->setIconProvider([messageIcon](int index) { return index == 0 ? messageIcon : QIcon(); });
    m_itemsModel->setToolTipProvider([this](const TreeNode* node, int column) { return itemToolTip(node, column); });
    // A group's rows are messages, which have no rows below them.
    m_itemsModel->setLeafLevel(1);
    // A search can find hundreds of thousands of groups; the view lays out every row it knows of at each
    // change, so it is told of them a few thousand at a time, more as it scrolls to the end.
    m_itemsModel->setTopRowChunk(kResultGroupChunk);
    QScrollBar* const itemsBar = ItemsVST->verticalScrollBar();
    const auto showMoreAtTheEnd = [this, itemsBar] {
        // With maximum 1000 and pageStep 200, more rows come from value 800 on. With no scroll
        // range at all (maximum 0) the test holds at once, and rangeChanged repeats it until the
        // list is long enough to scroll or has no more rows.
        if (itemsBar->value() >= itemsBar->maximum() - itemsBar->pageStep() && m_itemsModel->hasMoreTopRows()) {
            m_itemsModel->showMoreTopRows();
        }
    };
    connect(itemsBar, &QScrollBar::valueChanged, this, showMoreAtTheEnd);
    connect(itemsBar, &QScrollBar::rangeChanged, this, showMoreAtTheEnd);

    // The same two-way wiring for both trees: the view's expanding, collapsing and current row go
    // to the model, and the model's requests come back to the view.
    for (auto [view, model] : { std::pair { FoldersVST, m_foldersModel }, std::pair { ItemsVST, m_itemsModel } }) {
        view->setModel(model);
        connect(view, &QTreeView::expanded, model,
                [model](const QModelIndex& index) { model->setExpandedFromView(index, true); });
        connect(view, &QTreeView::collapsed, model,
                [model](const QModelIndex& index) { model->setExpandedFromView(index, false); });
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, model,
                [model](const QModelIndex& current) { model->setCurrentFromView(current); });
        connect(model, &TreeItemModel::expandRequested, view,
                [view](const QModelIndex& index, bool expanded) { view->setExpanded(index, expanded); });
        connect(model, &TreeItemModel::focusRequested, view, [view](const QModelIndex& index) {
            view->selectionModel()->setCurrentIndex(index,
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        });
    }
    // Lets eventFilter see key presses before the tree handles them.
    FoldersVST->installEventFilter(this);
    FoldersMenu = new QMenu(this);
    FoldersMenu->setObjectName(QStringLiteral("FoldersMenu"));
    KeepCopiesInAction = FoldersMenu->addAction(QStringLiteral("Keep copies in this folder"));
    KeepCopiesInAction->setObjectName(QStringLiteral("KeepCopiesInAction"));
    KeepCopiesInAction->setCheckable(true);
    // The action's data holds the folder id set by FoldersVSTContextPopup just before the menu
    // opens.
    connect(KeepCopiesInAction, &QAction::toggled, this,
            [this](bool keep) { setKeepCopiesIn(KeepCopiesInAction->data().toString(), keep); });
    FoldersVST->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FoldersVST, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FoldersVSTContextPopup(at); });
    // The hint follows the preferred-folder set as it is now, so a change shows on the next hover
    // without touching the model.
    m_foldersModel->setToolTipProvider([this](const TreeNode* node, int) {
        return node != nullptr && m_results.preferredFolders().contains(node->data().EntryID)
            ? QStringLiteral("Copies in this folder are kept")
            : QString();
    });

    // The first hidden state comes from the model's defaults; FormShow applies the stored one
    // later.
    const std::vector<TreeColumn>& columns = m_results.model().columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        ItemsVST->setColumnHidden(i, columns[i].hidden);
    }
    showColumnWidths();
    ColumnsMenu = new QMenu(this);
    ColumnsMenu->setObjectName(QStringLiteral("ColumnsMenu"));
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        if (i == ResultsTree::SubjectColumn) {
            continue; // the main column carries the tree and the ticks
        }
        QAction* action = ColumnsMenu->addAction(columns[i].title);
        action->setCheckable(true);
        action->setChecked(!columns[i].hidden);
        action->setData(i);
        // The model keeps the state for saving, and the view shows it.
        connect(action, &QAction::toggled, this, [this, i](bool shown) {
            m_results.model().setColumnHidden(i, !shown);
            ItemsVST->setColumnHidden(i, !shown);
        });
    }
    // The checks are refreshed from the view each time the menu opens; the blocker keeps
    // setChecked from firing toggled and writing back.
    connect(ColumnsMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : ColumnsMenu->actions()) {
            const QSignalBlocker quiet(action);
            action->setChecked(!ItemsVST->isColumnHidden(action->data().toInt()));
        }
    });
    connect(ItemsVST->header(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ColumnsMenu->popup(ItemsVST->header()->mapToGlobal(at)); });
    connect(ItemsVST->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_results.ItemsVSTHeaderClick(column); });

    // The message is kept so that the preview's message source can hand it out later, after this
    // handler has returned.
    m_results.setPreviewHandler([this](const QString& html, const OEMessagePtr& message) {
        m_previewMessage = message;
        MessageHeaders headers;
        if (message) {
            try {
                headers = message->GetHeaders();
            } catch (...) {
                // The text is shown without its header block; the failure was logged when raised.
            }
        }
        // The header block is formatted in the default locale; with empty headers only the text is
        // shown.
        Preview->setHtml(withPreviewHeader(html, headers, QLocale()));
    });
    Preview->setMessageSource([this] { return m_previewMessage; });
    connectCompare();
}

void TMainForm::FoldersVSTContextPopup(const QPoint& at)
{
    // Clicking empty space gives no row, and a row without an EntryID cannot be kept as a
    // preferred folder, so no menu opens for either.
    const TreeNode* row = m_foldersModel->nodeFromIndex(FoldersVST->indexAt(at));
    if (row == nullptr || row->data().EntryID.isEmpty()) {
        return;
    }
    {
        // Blocked, so that showing the current state does not call setKeepCopiesIn.
        const QSignalBlocker quiet(KeepCopiesInAction);
        KeepCopiesInAction->setData(row->data().EntryID);
        KeepCopiesInAction->setChecked(m_results.preferredFolders().contains(row->data().EntryID));
    }
    FoldersMenu->popup(FoldersVST->viewport()->mapToGlobal(at));
}

void TMainForm::setKeepCopiesIn(const QString& folderId, bool keep)
{
    if (folderId.isEmpty()) {
        return;
    }
    // Works on a copy of the set and hands back the whole set; inserting an id already present or
    // removing an absent one changes nothing.
    QSet<QString> folders = m_results.preferredFolders();
    if (keep) {
        folders.insert(folderId);
    } else {
        folders.remove(folderId);
    }
    // Applies to the rows of the next search, as a change of the marking rule does.
    m_results.setPreferredFolders(folders);
}

void TMainForm::showColumnWidths()
{
    const std::vector<TreeColumn>& columns = m_results.model().columns();
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        // Widths go from the model to the view; takeColumnWidths does the reverse.
        ItemsVST->header()->resizeSection(i, columns[i].width);
    }
}

void TMainForm::takeColumnWidths()
{
    const int count = m_results.model().columnCount();
    for (int i = 0; i < count; ++i) {
        const int width = ItemsVST->header()->sectionSize(i);
        // A hidden column reports 0; it keeps the width it had.
        if (width > 0) {
            m_results.model().setColumnWidth(i, width);
        }
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FoldersVST && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Insert and Delete change folder ticks; the filter then returns the base class's answer,
        // so the tree still receives the key.
        if (key == Qt::Key_Insert) {
            m_folders.HandleFolderCheckKeys(FolderTree::Key::Insert);
        } else if (key == Qt::Key_Delete) {
            m_folders.HandleFolderCheckKeys(FolderTree::Key::Delete);
        }
        // The key goes on to the tree unchanged.
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle

void TMainForm::FormCreate()
{
    // 1. Every exception raised from here on leaves its entry group in the error log.
    registerLogException(aLogFile);
    // Recorded so that FormDestroy unregisters only what was registered, and only once.
    m_logRegistered = true;

    // 2. The data folder with the error log and the configuration file. Problems are recorded and the window
    // still opens, with the designed settings.
    const QString folder = m_options.dataFolder.isEmpty() ? DataFolder() : m_options.dataFolder;
    // The callback points the log at its file inside the data folder and turns on saving as
    // entries arrive.
    const DataFiles files = SetUpDataFiles(folder, aXMLStorage, [this](const QString& logFileName) {
        aLogFile.setFileName(logFileName);
        aLogFile.setAutoSave(true);
    });
    LogDataFileProblems(aLogFile, files, aXMLStorage);

    // The store: the one named on the command line, else the one opened last, else ~/Maildir.
    openStartStore();
    // Registered after the start store is opened; later openings refill the tree through this
    // handler, while the first fill is step 5 below.
    m_session.setOnInitOEAPI([this] { zOEAPIInitInitOEAPI(); });

    // 4. The identity tells whether a store is there at all.
    try {
        // A failure here means no usable store: the user is told once and OfficeVersion stays
        // empty.
        m_folders.setPrevIdentity(m_session.GetCurrentIdentity());
        OfficeVersion = OfficeVersionText;
    } catch (...) {
        m_prompts->showMessage(this, StoreNotAvailable);
        OfficeVersion.clear();
    }

    // 5. A root that cannot be read leaves the tree empty; the remaining steps still run.
    m_folders.model().beginUpdate();
    try {
        m_folders.FillFolderTree();
    } catch (...) {
    }
    m_folders.model().endUpdate();
}

void TMainForm::openStartStore()
{
    // The order is the command line's store, then the one opened last while it still exists or
    // names a server, then ~/Maildir when it is a folder.
    QString directory = m_options.storeArgument;
    if (directory.isEmpty()) {
        const QString last = LastStore(aFormStorage);
        const QString maildir = QDir::home().filePath(QStringLiteral("Maildir"));
        // A server opened last is opened again (its password asked once more), so that its ticks come back.
        if (!last.isEmpty() && (QFileInfo(last).exists() || isServerLocation(last))) {
            directory = last;
        } else if (QFileInfo(maildir).isDir()) {
            directory = maildir;
        }
    }
    if (directory.isEmpty()) {
        return;
    }
    try {
        // Only a store that opened is remembered as the last one.
        MailStorePtr store = m_options.openStore(directory);
        SetLastStore(aFormStorage, rememberedLocation(directory, *store));
        m_session.open(std::move(store));
    } catch (...) {
        // The identity read that follows fails and tells the user once.
    }
}

void TMainForm::setVisible(bool visible)
{
    // The stored placement and properties are applied once, before the window first appears.
    if (visible && !m_placementRestored) {
        // Flagged first, so a show from inside restoreFormPlacement does not restore a second
        // time.
        m_placementRestored = true;
        // The geometry is set before the window is mapped, so it appears in place rather than
        // moving after it shows.
        aFormStorage.restoreFormPlacement();
        QWidget::setVisible(visible);
        // After the show, once the splitters have real sizes to divide.
        applyPaneSizes();
        return;
    }
    QWidget::setVisible(visible);
}

void TMainForm::applyPaneSizes()
{
    // Keeps the splitter's total and gives the first pane the wanted size: a total of 800 with 240
    // wanted gives {240, 560}; a wanted size beyond the total still leaves the second pane 1
    // pixel.
    const auto firstPane = [](QSplitter* splitter, int first) {
        const QList<int> sizes = splitter->sizes();
        int total = 0;
        for (int size : sizes) {
            total += size;
        }
        splitter->setSizes({ first, qMax(1, total - first) });
    };
    firstPane(HSplitter, m_foldersPanelWidth);
    firstPane(VSplitter, m_itemsPanelHeight);
    // From now on storedProperties reads the splitters and setStoredProperties applies sizes at
    // once.
    m_paneSizesApplied = true;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // showEvent runs again after a minimize or hide; FormShow runs only the first time.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TMainForm::FormShow()
{
    // The folder ticks and preferred folders are matched against the folder tree, which FormCreate
    // has filled by now.
    RestoreCheckListTicks(aFormStorage, m_fieldTicks);
    RestoreFolderTicks(aFormStorage, m_folders.model(), m_folders.model().firstNode(), QStringLiteral("FoldersVST"));
    m_results.setPreferredFolders(RestorePreferredFolders(aFormStorage, m_folders.model(),
                                                          m_folders.model().firstNode(), QStringLiteral("FoldersVST")));
    // The widths go into the model first and then to the view; the visibility follows the same
    // path below.
    RestoreColumnWidths(aFormStorage, m_results.model(), QStringLiteral("ItemsVST"));
    showColumnWidths();
    RestoreColumnVisibility(aFormStorage, m_results.model(), QStringLiteral("ItemsVST"));
    for (int i = 0; i < m_results.model().columnCount(); ++i) {
        ItemsVST->setColumnHidden(i, m_results.model().columns()[static_cast<std::size_t>(i)].hidden);
    }
    setHint(HintH1);
    // Asked at most once: OutlookChecked is set after the question whatever the answer, and it is
    // never asked when the check says no.
    if (m_options.isOfficeOutlookInstalled() && !OutlookChecked(aFormStorage)) {
        if (m_prompts->askYesNo(this, OfficeOutlookQuestion, false)) {
            openWebPage(links::officeOutlookDownloadPage());
        }
        SetOutlookChecked(aFormStorage);
    }
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A run in progress stops at its next message: closing must not leave an invisible program working.
    if (isRunBusy()) {
        m_runs->CancelButtonClick();
    }
    // The first close saves placement and state; a second close event saves nothing more.
    if (!m_closed) {
        m_closed = true;
        aFormStorage.saveFormPlacement();
        FormClose();
    }
    // Always accepted: a busy run was only told to stop, and the window closes anyway.
    event->accept();
}

void TMainForm::FormClose()
{
    // The view's widths, perhaps dragged by the user, go into the model before the model is saved.
    takeColumnWidths();
    SaveColumnWidths(aFormStorage, m_results.model(), QStringLiteral("ItemsVST"));
    SaveFolderTicks(aFormStorage, m_folders.model(), QStringLiteral("FoldersVST"));
    SaveCheckListTicks(aFormStorage, m_fieldTicks);
    SaveColumnVisibility(aFormStorage, m_results.model(), QStringLiteral("ItemsVST"));
    SavePreferredFolders(aFormStorage, m_folders.model(), QStringLiteral("FoldersVST"), m_results.preferredFolders());
}

void TMainForm::FormDestroy()
{
    // Runs only once, whether it is reached through the destructor or earlier.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    if (m_session.IsOEAPIActive() != 0) {
        m_session.RemoveAllToolbars();
    }
    // Cleared, so that the session no longer calls into a window that is going away.
    m_session.setOnInitOEAPI(nullptr);
    m_session.setOnShutdownOEAPI(nullptr);
    if (m_logRegistered) {
        m_logRegistered = false;
        unregisterLogException();
    }
}

// ---------------------------------------------------------------------------------------------------------
// Commands

void TMainForm::SearchButtonClick()
{
    // The text shown beside the status panel when this run ends cancelled.
    runCommand(QStringLiteral("Search cancelled"), [this] { m_runs->SearchButtonClick(); });
}

void TMainForm::RemoveButtonClick()
{
    runCommand(QStringLiteral("Removal cancelled"), [this] { m_runs->RemoveButtonClick(); });
}

void TMainForm::runCommand(const QString& cancelledText, const std::function<void()>& run)
{
    // A second command while a run is busy is dropped rather than queued.
    if (isRunBusy()) {
        return;
    }
    // Panel 1 keeps the run's own texts; whether the run was cut short is told beside them.
    StatusRunState->clear();
    StatusRunState->hide();
    // A Cancel given while idle is not this run's.
    m_runs->Cancel = false;
    run();
    // A run cancelled because the window closed leaves no text on a window that is gone.
    if (m_runs->Cancel && !m_closed) {
        StatusRunState->setText(cancelledText);
        StatusRunState->show();
    }
}

void TMainForm::CancelButtonClick()
{
    m_runs->CancelButtonClick();
}

bool TMainForm::isRunBusy() const
{
    // m_runs is null until the constructor creates it, so early calls count as idle.
    return m_runs && m_runs->isBusy();
}

void TMainForm::SwitchClick(QObject* sender)
{
    if (sender == ResultsButton) {
        MainPage->setCurrentIndex(0);
        setHint(HintH1);
    } else if (sender == SearchSettingsButton) {
        MainPage->setCurrentIndex(1);
        setHint(HintH2);
    } else if (sender == RemovalSettingsButton) {
        MainPage->setCurrentIndex(2);
        // The removal page has no hint, so the footer is emptied.
        setHint(QString());
    }
}

void TMainForm::openWebPage(const QString& address)
{
    // Goes through m_prompts, like every other outside action.
    m_prompts->openUrl(QUrl(address));
}

void TMainForm::WebClick()
{
    openWebPage(links::productPage());
}

void TMainForm::HelpClick()
{
    openWebPage(links::manualPage());
}

void TMainForm::UpgradeButtonClick()
{
    openWebPage(links::homePage());
}

void TMainForm::SendErrorReportClick()
{
    TAboutForm::SendErrorReportButtonClick(*this);
}

void TMainForm::AboutClick()
{
    // m_about stays null until setAboutForm is called; the menu entry does nothing before that.
    if (m_about) {
        m_about->showModal();
    }
}

void TMainForm::CheckDefaultFieldsButtonClick()
{
    m_fieldTicks.CheckDefaultFields();
}

void TMainForm::UncheckAllButtonClick()
{
    m_fieldTicks.UncheckAll();
}

void TMainForm::OpenStoreButtonClick()
{
    QString start = QDir::homePath();
    try {
        // A folder store's identity is its path, so the chooser starts there; without an active
        // store it starts at home.
        if (m_session.IsOEAPIActive() != 0) {
            start = m_session.GetCurrentIdentity();
        }
    } catch (...) {
        // A store that went away: the chooser starts at home.
    }
    const QString directory = m_prompts->chooseFolder(this, QStringLiteral("Open Store"), start);
    if (!directory.isEmpty()) {
        openStoreAt(directory);
    }
}

void TMainForm::OpenServerClick()
{
    QString start = QStringLiteral("imaps://");
    try {
        if (m_session.IsOEAPIActive() != 0 && isServerLocation(m_session.GetCurrentIdentity())) {
            start = m_session.GetCurrentIdentity();
        }
    } catch (...) {
        // A store that went away: the address starts empty.
    }
    const QString address = m_prompts->askServerAddress(this, start);
    if (!address.isEmpty()) {
        openStoreAt(address);
    }
}

bool TMainForm::openStoreAt(const QString& location)
{
    // Refused while a run is busy; the Open Store button is disabled then too.
    if (isRunBusy()) {
        return false;
    }
    MailStorePtr store;
    // Reset before each attempt, so an earlier cancelled prompt does not hide this attempt's
    // error.
    m_passwordCancelled = false;
    try {
        store = m_options.openStore(location);
    } catch (const std::exception& error) {
        // The user cancelled the password prompt, which needs no message.
        if (m_passwordCancelled) {
            return false;
        }
        // A server's refusal is worth reading (a wrong password, a certificate); its words hold no password.
        m_prompts->showMessage(this,
                               isServerLocation(location)
                                   ? StoreNotAvailable + QStringLiteral("\n\n") + QString::fromUtf8(error.what())
                                   : StoreNotAvailable);
        return false;
    } catch (...) {
        m_prompts->showMessage(this, StoreNotAvailable);
        return false;
    }
    // As at start-up, only a store that opened is remembered.
    SetLastStore(aFormStorage, rememberedLocation(location, *store));
    // Folders whose copies are kept belong to their store: kept for it, and the new store's come back.
    SavePreferredFolders(aFormStorage, m_folders.model(), QStringLiteral("FoldersVST"), m_results.preferredFolders());
    // The start notification runs the identity check, which refills the folder tree for another store.
    m_session.open(std::move(store));
    m_results.setPreferredFolders(RestorePreferredFolders(aFormStorage, m_folders.model(),
                                                          m_folders.model().firstNode(), QStringLiteral("FoldersVST")));
    return true;
}

void TMainForm::zOEAPIInitInitOEAPI()
{
    try {
        m_folders.zOEAPIInitInitOEAPI(m_session);
    } catch (...) {
        // Recorded by the tracker; the tree stays as it was.
    }
}

// ---------------------------------------------------------------------------------------------------------
// RunHost

void TMainForm::processPendingEvents()
{
    // A run asks after every message, tens of thousands of times a second; handling input, layout and painting
    // that often costs far more than the search. Input is handled at most once per interval, which a person
    // cannot tell from every time, and always on the first request of a run.
    if (m_inputClock.isValid() && m_inputClock.elapsed() < kInputIntervalMs) {
        return;
    }
    // The rows found since the last publish are shown now and then: the view lays out all its rows for each
    // publish, so the pause between two grows with what a publish cost, which keeps showing rows a small
    // share of the run however many there are. Input in between sees the rows as last published.
    const bool publish
        = !m_publishClock.isValid() || m_publishClock.elapsed() >= std::max(kPublishIntervalMs, 4 * m_publishCostMs);
    // Outside a run the model is not deferred and there is nothing to publish, so this is plain
    // input handling.
    if (!publish || !m_itemsModel->isDeferred()) {
        QCoreApplication::processEvents();
        m_inputClock.start();
        return;
    }
    // A publish keeps input waiting while the view lays out its rows; input is handled right before it and
    // again at the next request, so that it never waits for a search interval and a layout together.
    QCoreApplication::processEvents();
    QElapsedTimer cost;
    cost.start();
    // While input is handled the results tree passes every change on at once, so that what the user does
    // (sorting, expanding, ticking) reaches the view as it happens.
    m_itemsModel->setDeferred(false);
    QCoreApplication::processEvents();
    m_itemsModel->setDeferred(true);
    // The cost measured is the second processEvents, the one during which the deferred changes
    // reach the view.
    m_publishCostMs = cost.elapsed();
    m_publishClock.start();
    m_inputClock.invalidate();
}

void TMainForm::processInput()
{
    // The same throttle as processPendingEvents, but the deferred rows are never published here.
    if (m_inputClock.isValid() && m_inputClock.elapsed() < kInputIntervalMs) {
        return;
    }
    QCoreApplication::processEvents();
    m_inputClock.start();
}

void TMainForm::setProgressRange(int maximum)
{
    ProgressBar->setMaximum(maximum);
}

void TMainForm::setProgressPosition(int position)
{
    ProgressBar->setValue(position);
}

void TMainForm::setProgressVisible(bool visible)
{
    ProgressBar->setVisible(visible);
}

void TMainForm::setStatusPanelWidth(int panel, int width)
{
    if (panel == 0) {
        // Width 400 becomes px(this, 400); 0 or less hides the panel. Any other panel number is
        // ignored.
        StatusPanel0->setFixedWidth(width > 0 ? px(this, width) : 0);
    }
}

void TMainForm::setStatusText(int panel, const QString& text)
{
    if (panel == 1) {
        // Only panel 1 takes text; other numbers are ignored.
        StatusPanel1->setText(text);
    }
}

void TMainForm::setHint(const QString& text)
{
    Hints->setText(text);
}

void TMainForm::showPage(int page)
{
    MainPage->setCurrentIndex(page);
}

void TMainForm::setRunCommandsEnabled(bool enabled)
{
    // A run starts or ends: its first request for input is served at once. During the run the results tree
    // reaches the view in batches, one per handling of input.
    m_inputClock.invalidate();
    m_publishClock.invalidate();
    m_publishCostMs = 0;
    // A run starts with enabled false: the results model defers its changes until the run ends and
    // enables the commands again.
    m_itemsModel->setDeferred(!enabled);
    SearchButton->setEnabled(enabled);
    RemoveButton->setEnabled(enabled);
    // A store change while a run walks the folder rows would pull them from under it.
    OpenStoreButton->setEnabled(enabled);
}

bool TMainForm::confirm(const QString& text)
{
    // The true is passed on to the prompt unchanged.
    return m_prompts->askYesNo(this, text, true);
}

RunHost::RemovalAnswer TMainForm::confirmRemoval(const QString& question, const RemovalPlan& plan)
{
    QString details = plan.summary();
    const QString warning = plan.wholeGroupsWarning();
    // The warning is added only when the plan has one, and the prompt is told whether it did.
    if (!warning.isEmpty()) {
        details += QStringLiteral("\n\n") + warning;
    }
    switch (m_prompts->askRemoval(this, question, details, !warning.isEmpty())) {
    case UserPrompts::RemovalChoice::Remove:
        return RemovalAnswer::Yes;
    case UserPrompts::RemovalChoice::KeepOneCopyPerGroup:
        return RemovalAnswer::KeepOneCopyPerGroup;
    // Declining falls out of the switch to the same No as any choice not listed.
    case UserPrompts::RemovalChoice::DoNotRemove:
        break;
    }
    return RemovalAnswer::No;
}

QString TMainForm::folderPath(const QString& folderId) const
{
    // model() is not const, hence the cast; the tree is only read here.
    const TreeModel& folders = const_cast<FolderTree&>(m_folders).model();
    // A linear walk over every folder row until the id matches; an unknown id gives an empty path.
    for (const TreeNode* row = folders.firstNode(); row; row = folders.nextNode(row)) {
        if (row->data().EntryID != folderId) {
            continue;
        }
        QStringList names;
        for (const TreeNode* up = row; up; up = up->parent()) {
            // Names are gathered from the row up to the root: "Inbox" under "Mail" gives
            // "Mail/Inbox".
            names.prepend(up->data().Subject);
        }
        return names.join(QLatin1Char('/'));
    }
    return {};
}

QString TMainForm::itemToolTip(const TreeNode* node, int column) const
{
    // A row whose removal failed shows why in every column, before anything else.
    const QString failure = m_results.rowNote(node);
    if (!failure.isEmpty()) {
        return QStringLiteral("Not removed: ") + failure;
    }
    if (column == ResultsTree::FolderColumn) {
        // A group row's folder is its rows' folder.
        const TreeNode* row = node->level() == 0 && node->childCount() > 0 ? node->child(0) : node;
        return folderPath(row->data().StoreID);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------------------
// Placement and stored properties

WindowPlacement TMainForm::placement() const
{
    WindowPlacement result;
    if (isMinimized()) {
        result.showState = WindowShowState::Minimized;
    } else if (isMaximized()) {
        result.showState = WindowShowState::Maximized;
    }
    // The window system here keeps no minimized or maximized position of its own.
    result.minPosition = QPoint(-1, -1);
    result.maxPosition = QPoint(-1, -1);
    // While maximized, minimized or full screen, the stored rectangle is the normal one, so
    // restoring returns to it.
    const QRect normal = (isMaximized() || isMinimized() || isFullScreen()) ? normalGeometry() : geometry();
    result.left = normal.left();
    result.top = normal.top();
    // Right and bottom are left + width and top + height: at (100, 50) with 800 x 600 they are 900
    // and 650.
    result.right = normal.left() + normal.width();
    result.bottom = normal.top() + normal.height();
    return result;
}

void TMainForm::setPlacement(const WindowPlacement& placement)
{
    // The inverse of placement(): 900 - 100 gives back a width of 800.
    setGeometry(placement.left, placement.top, placement.right - placement.left, placement.bottom - placement.top);
}

void TMainForm::setShowState(WindowShowState state)
{
    switch (state) {
    case WindowShowState::Maximized:
        // Flags are added or cleared, not replaced, so other window-state bits such as full screen
        // are kept.
        setWindowState(windowState() | Qt::WindowMaximized);
        break;
    case WindowShowState::Minimized:
        setWindowState(windowState() | Qt::WindowMinimized);
        break;
    case WindowShowState::Normal:
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        break;
    }
}

int TMainForm::screenPixelsPerInch() const
{
    const QScreen* current = screen();
    // 96 when the window has no screen.
    return current ? qRound(current->logicalDotsPerInch()) : 96;
}

QSize TMainForm::desktopSize() const
{
    const QScreen* current = screen() ? screen() : QGuiApplication::primaryScreen();
    // The virtual size spans every screen of the desktop; empty when there is none at all.
    return current ? current->virtualSize() : QSize();
}

bool TMainForm::pointOnMonitor(QPoint point) const
{
    return QGuiApplication::screenAt(point) != nullptr;
}

StoredProperties TMainForm::storedProperties() const
{
    StoredProperties properties;
    properties.foldersPanelWidth = m_foldersPanelWidth;
    properties.itemsPanelHeight = m_itemsPanelHeight;
    // Before the first layout the splitters hold provisional sizes; the panes' sizes are the pending ones.
    if (m_paneSizesApplied) {
        const QList<int> across = HSplitter->sizes();
        const QList<int> down = VSplitter->sizes();
        // An empty or zero first size is skipped, and the pending size stays.
        if (!across.isEmpty() && across[0] > 0) {
            properties.foldersPanelWidth = across[0];
        }
        if (!down.isEmpty() && down[0] > 0) {
            properties.itemsPanelHeight = down[0];
        }
    }
    properties.markAsDuplicatesItemIndex = MarkAsDuplicatesGroup->checkedId();
    properties.deleteRadioChecked = DeleteRadio->isChecked();
    properties.moveToDeletedItemsRadioChecked = MoveToDeletedItemsRadio->isChecked();
    properties.acrossFoldersChecked = AcrossFoldersCheck->isChecked();
    properties.mergeFlagsChecked = MergeFlagsCheck->isChecked();
    return properties;
}

void TMainForm::setStoredProperties(const StoredProperties& properties)
{
    m_foldersPanelWidth = properties.foldersPanelWidth;
    m_itemsPanelHeight = properties.itemsPanelHeight;
    if (m_paneSizesApplied) {
        applyPaneSizes();
    }
    // button() is null for an id outside 0 to 3, such as -1.
    if (QAbstractButton* rule = MarkAsDuplicatesGroup->button(properties.markAsDuplicatesItemIndex)) {
        rule->setChecked(true);
    } else if (QAbstractButton* checked = MarkAsDuplicatesGroup->checkedButton()) {
        // No rule chosen: the marking treats that as the last rule.
        MarkAsDuplicatesGroup->setExclusive(false);
        checked->setChecked(false);
        MarkAsDuplicatesGroup->setExclusive(true);
        m_results.setMarkAsDuplicates(properties.markAsDuplicatesItemIndex);
    }
    // Radio buttons of one group: checking one unchecks the other, so the last written one counts.
    DeleteRadio->setChecked(properties.deleteRadioChecked);
    MoveToDeletedItemsRadio->setChecked(properties.moveToDeletedItemsRadioChecked);
    if (!DeleteRadio->isChecked() && !MoveToDeletedItemsRadio->isChecked()) {
        // Neither stored as chosen: removal would not delete for good, so show the mode it will use.
        MoveToDeletedItemsRadio->setChecked(true);
    }
    AcrossFoldersCheck->setChecked(properties.acrossFoldersChecked);
    MergeFlagsCheck->setChecked(properties.mergeFlagsChecked);
}

// ---------------------------------------------------------------------------------------------------------
// Compare two messages

namespace {

    // The messages two selected rows stand for, when exactly two rows of two different messages are selected.
    std::optional<std::pair<ComparedRow, ComparedRow>> selectedPair(const QTreeView* view, const TreeItemModel* model)
    {
        // One index per fully selected row, whatever columns were selected.
        const QModelIndexList rows = view->selectionModel()->selectedRows(0);
        if (rows.size() != 2) {
            return std::nullopt;
        }
        const std::optional<ComparedRow> first = comparedRow(model->nodeFromIndex(rows[0]));
        const std::optional<ComparedRow> second = comparedRow(model->nodeFromIndex(rows[1]));
        // Two rows of the same message, such as one copy chosen twice through different rows, give
        // nothing to compare.
        if (!first || !second || first->sameMessage(*second)) {
            return std::nullopt;
        }
        // In the order the rows stand in the tree (a group row before its own rows), whichever was selected first.
        const auto place = [](const QModelIndex& index) {
            // A top row at row 3 places as (3, 0) and its second child as (3, 2), so a group
            // always comes before its own rows.
            return index.parent().isValid() ? std::pair { index.parent().row(), index.row() + 1 }
                                            : std::pair { index.row(), 0 };
        };
        if (place(rows[1]) < place(rows[0])) {
            return std::pair { *second, *first };
        }
        return std::pair { *first, *second };
    }

} // namespace

void TMainForm::connectCompare()
{
    CompareAction = new QAction(QStringLiteral("Compare"), ItemsVST);
    CompareAction->setObjectName(QStringLiteral("CompareAction"));
    CompareAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    // The shortcut works only while the list, or a child of it, has focus.
    CompareAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    CompareAction->setEnabled(false);
    ItemsVST->addAction(CompareAction);
    // Right-clicking the list shows its actions, of which Compare is one.
    ItemsVST->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(CompareAction, &QAction::triggered, this, [this] { ItemsVSTCompareClick(); });
    // Enabled exactly when selectedPair would find a pair.
    const auto follow = [this] { CompareAction->setEnabled(selectedPair(ItemsVST, m_itemsModel).has_value()); };
    connect(ItemsVST->selectionModel(), &QItemSelectionModel::selectionChanged, this, follow);
    // A reset empties the results (also while the window is destroyed, when the view may be gone already).
    connect(m_itemsModel, &QAbstractItemModel::modelReset, CompareAction, [this] { CompareAction->setEnabled(false); });
    // Removed rows leave the selection model once the removal is through.
    connect(m_itemsModel, &QAbstractItemModel::rowsRemoved, ItemsVST, follow, Qt::QueuedConnection);
}

void TMainForm::ItemsVSTCompareClick()
{
    // Also while a run handles input: like the preview, the comparison reads the store between two messages.
    const auto pair = selectedPair(ItemsVST, m_itemsModel);
    if (!pair) {
        return;
    }
    OEMessagePtr first;
    OEMessagePtr second;
    try {
        first = openComparedRow(m_session, pair->first);
        second = openComparedRow(m_session, pair->second);
    } catch (const std::exception& e) {
        m_prompts->showMessage(this,
                               QStringLiteral("The messages cannot be compared: %1.").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Across folders no folder verdict is given (nullopt); otherwise the comparison is told
    // whether the two rows share a folder.
    const MessageComparison comparison = compareMessages(
        *first, *second, m_fieldTicks, m_collator,
        // Across folders the folder no longer keeps equal messages apart.
        AcrossFoldersCheck->isChecked() ? std::nullopt
                                        : std::optional<bool>(pair->first.folderId == pair->second.folderId));
    // Made on the first comparison and reused for every later one.
    if (!CompareForm) {
        CompareForm = new CompareDialog(this);
    }
    CompareForm->showComparison(comparisonHtml(comparison, pair->first.title, pair->second.title, QLocale()));
}

} // namespace velmora
