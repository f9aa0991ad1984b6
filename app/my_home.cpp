#include "my_home.h"

#include "image_file_ref.h"
#include "radio.h"
#include "runtime/console_log.h"
#include "runtime/errors.h"
#include "runtime/fire_and_forget.h"
#include "signup/inscription.h"
#include "toolkit/image_picker.h"
#include "toolkit/page_stack.h"
#include "toolkit/pair_layout.h"
#include "toolkit/picture_view.h"
#include "toolkit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

const QColor kRed = QColor::fromRgba(0xFFF44336);
const QColor kTeal = QColor::fromRgba(0xFF009688);
constexpr QSize kSquare(200, 200);
constexpr int kMargin = 16;
constexpr int kFieldGap = 8;

QLabel *nullText()
{
    auto *label = new QLabel(QStringLiteral("null"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

class MyHomeState final : public toolkit::State
{
public:
    toolkit::TextController emailController;
    toolkit::TextController passwordController;
    bool inscriptionMode = true;
    std::optional<ImageFileRef> pickedImage;

    void toggleMode()
    {
        setState([this] { inscriptionMode = !inscriptionMode; });
    }

    void openCounterScreen() { toolkit::PageStack::of(widget())->push(RadioApp()); }

    QCoro::Task<> getImage();
    QCoro::Task<> submitForm();

protected:
    QWidget *createWidget() override;
    void build() override;

private:
    toolkit::TopBar *m_topBar = nullptr;
    QPushButton *m_primaryButton = nullptr;
    QLabel *m_question = nullptr;
    QPushButton *m_toggleButton = nullptr;
    toolkit::ColorBox *m_preview = nullptr;
};

QCoro::Task<> MyHomeState::getImage()
{
    const toolkit::ImagePickerRequest request {
        .source = toolkit::ImageSource::gallery,
        .maxWidth = std::nullopt,
        .maxHeight = std::nullopt,
        .imageQuality = std::nullopt,
        .preferredCamera = toolkit::CameraDevice::rear,
    };
    // The page lives for the whole run, but a window closed under a pending answer must not
    // be written to.
    const QPointer<MyHomeState> self(this);
    const std::optional<QString> path = co_await toolkit::imagePicker().pickImage(request);
    if (path && self)
        setState([&] { pickedImage = ImageFileRef { *path }; });
}

QCoro::Task<> MyHomeState::submitForm()
{
    if (!pickedImage)
        throw runtime::Error(
            QStringLiteral("No picture chosen: pick one with the camera button first"));
    const QPointer<MyHomeState> self(this);
    QByteArray imageBase64 = co_await signup::readFileBase64(pickedImage->path);
    runtime::consoleLog(QString::number(imageBase64.size()));
    if (!self)
        co_return;
    // The texts as they are now, after the read: edits made meanwhile are what gets sent.
    runtime::fireAndForget(signup::inscription(emailController.text(), passwordController.text(),
                                               std::move(imageBase64),
                                               signup::configuredEndpoint()));
}

QWidget *MyHomeState::createWidget()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("myHome"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    m_topBar = new toolkit::TopBar(page);
    auto *camera = new QToolButton(m_topBar);
    camera->setObjectName(QStringLiteral("cameraButton"));
    camera->setIcon(toolkit::cameraIcon());
    const int iconSide = camera->style()->pixelMetric(QStyle::PM_ToolBarIconSize);
    camera->setIconSize(QSize(iconSide, iconSide));
    camera->setAutoRaise(true);
    camera->setAccessibleName(QStringLiteral("Choisir une photo"));
    QObject::connect(camera, &QToolButton::clicked, this,
                     [this] { runtime::fireAndForget(getImage()); });
    m_topBar->addAction(camera);
    pageLayout->addWidget(m_topBar);

    auto *scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Vertical scrolling only: the column always takes the visible width, whatever its items'
    // minimum, so that the squares narrow with it; a row wider than that is cut at the right.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageLayout->addWidget(scroll);

    auto *content = new QWidget;
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    auto *email = new QLineEdit(content);
    email->setObjectName(QStringLiteral("emailField"));
    email->setPlaceholderText(QStringLiteral("email"));
    email->setAccessibleName(QStringLiteral("email"));
    toolkit::bindField(email, &emailController);
    column->addWidget(email);
    column->addSpacing(kFieldGap);

    auto *password = new QLineEdit(content);
    password->setObjectName(QStringLiteral("passwordField"));
    password->setPlaceholderText(QStringLiteral("password"));
    password->setAccessibleName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    toolkit::bindField(password, &passwordController);
    column->addWidget(password);
    column->addSpacing(kFieldGap);

    m_primaryButton = new QPushButton(content);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_primaryButton->setAutoDefault(false);
    QObject::connect(m_primaryButton, &QPushButton::clicked, this,
                     [this] { runtime::fireAndForget(submitForm()); });
    column->addWidget(m_primaryButton, 0, Qt::AlignHCenter);

    // The question and its text button keep their own widths from the left edge: in a column
    // narrower than the two, the row is cut at the column's right edge rather than squeezed.
    auto *rowArea = new QWidget(content);
    rowArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *rowAreaLayout = new QHBoxLayout(rowArea);
    rowAreaLayout->setContentsMargins(0, 0, 0, 0);
    auto *rowWidgets = new QWidget(rowArea);
    auto *row = new QHBoxLayout(rowWidgets);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setSizeConstraint(QLayout::SetFixedSize);
    rowAreaLayout->addWidget(rowWidgets);
    rowAreaLayout->addStretch();
    m_question = new QLabel(rowWidgets);
    m_question->setObjectName(QStringLiteral("question"));
    m_toggleButton = new QPushButton(rowWidgets);
    m_toggleButton->setObjectName(QStringLiteral("toggleButton"));
    m_toggleButton->setFlat(true);
    m_toggleButton->setAutoDefault(false);
    QObject::connect(m_toggleButton, &QPushButton::clicked, this, &MyHomeState::toggleMode);
    row->addWidget(m_question);
    row->addWidget(m_toggleButton);
    column->addWidget(rowArea);

    // Red, teal (the preview), red, then the text, as three nested pairs.
    auto *group = new QWidget(content);
    group->setObjectName(QStringLiteral("squareGroup"));
    auto *counterSquare = new toolkit::ColorBox(kRed, kSquare, group);
    counterSquare->setObjectName(QStringLiteral("counterSquare"));
    counterSquare->setAccessibleName(QStringLiteral("null"));
    counterSquare->setContent(nullText());
    QObject::connect(counterSquare, &toolkit::ColorBox::tapped, this,
                     &MyHomeState::openCounterScreen);
    m_preview = new toolkit::ColorBox(kTeal, kSquare, group);
    m_preview->setObjectName(QStringLiteral("previewSquare"));
    m_preview->setAccessibleName(QStringLiteral("Aperçu de la photo"));
    auto *emptySquare = new toolkit::ColorBox(kRed, kSquare, group);
    emptySquare->setObjectName(QStringLiteral("emptySquare"));
    emptySquare->setAccessibleName(QStringLiteral("Carré rouge"));
    auto *vortelan = new QLabel(QStringLiteral("VORTELAN"), group);
    vortelan->setObjectName(QStringLiteral("vortelan"));

    auto *firstPair = new toolkit::PairLayout;
    firstPair->setMembers(counterSquare, m_preview);
    auto *secondPair = new toolkit::PairLayout;
    secondPair->setMembers(firstPair, new QWidgetItem(emptySquare));
    auto *thirdPair = new toolkit::PairLayout(group);
    thirdPair->setMembers(secondPair, new QWidgetItem(vortelan));
    column->addWidget(group);
    column->addStretch();

    scroll->setWidget(content);

    QWidget::setTabOrder(email, password);
    QWidget::setTabOrder(password, m_primaryButton);
    QWidget::setTabOrder(m_primaryButton, m_toggleButton);
    QWidget::setTabOrder(m_toggleButton, camera);
    return page;
}

void MyHomeState::build()
{
    m_topBar->setTitle(inscriptionMode ? QStringLiteral("Inscription")
                                       : QStringLiteral("Connection"));
    m_primaryButton->setText(inscriptionMode ? QStringLiteral("S'inscrire")
                                             : QStringLiteral("Se connecter"));
    m_question->setText(inscriptionMode ? QStringLiteral("Vous avez d'ja un compte?")
                                        : QStringLiteral(" vous n'avez pas de compte?"));
    m_toggleButton->setText(inscriptionMode ? QStringLiteral("se connecter")
                                            : QStringLiteral("s'inscrire"));
    m_primaryButton->setAccessibleName(m_primaryButton->text());
    m_toggleButton->setAccessibleName(m_toggleButton->text());
    if (pickedImage) {
        auto *picture = qobject_cast<toolkit::PictureView *>(m_preview->content());
        if (!picture) {
            picture = new toolkit::PictureView;
            picture->setObjectName(QStringLiteral("previewPicture"));
            m_preview->setContent(picture);
        }
        // The same path again keeps the decoded picture: a rebuild does not reload it.
        picture->setPath(pickedImage->path);
    } else if (!m_preview->content()) {
        m_preview->setContent(nullText());
    }
}

} // namespace

std::unique_ptr<toolkit::State> MyHome::createState() const
{
    return std::make_unique<MyHomeState>();
}
