#include "my_home.h"

#include "radio.h"
#include "runtime/errors.h"
#include "runtime/fire_and_forget.h"
#include "signup/picture_text.h"
#include "toolkit/camera_icon.h"
#include "toolkit/color_box.h"
#include "toolkit/page_stack.h"
#include "toolkit/pair_layout.h"
#include "toolkit/picture_view.h"
#include "toolkit/text_controller.h"
#include "toolkit/top_bar.h"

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

// A reference to one picture file on the local file system, by its path. Never its content.
struct ImageFileRef
{
    QString path;
};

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

// A layout that adds no margin or spacing of its own.
template<typename Layout> Layout *tightLayout(QWidget *on)
{
    auto *layout = new Layout(on);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QLineEdit *textField(const char *name, const QString &placeholder, toolkit::TextController *text)
{
    auto *field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    toolkit::bindField(field, text);
    return field;
}

toolkit::ColorBox *square(const char *name, QColor color, const QString &accessibleName,
                          QWidget *parent)
{
    auto *box = new toolkit::ColorBox(color, kSquare, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(accessibleName);
    return box;
}

class MyHomeState final : public toolkit::State
{
public:
    explicit MyHomeState(Services services)
        : m_services(std::move(services))
    { }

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
    // The parts of the page, top to bottom.
    QWidget *topBar();
    QWidget *scrollingColumn();
    QWidget *primaryButton();
    QWidget *modeSwitch();
    QWidget *squareGroup();

    const Services m_services;
    toolkit::TopBar *m_topBar = nullptr;
    QToolButton *m_camera = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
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
    const std::shared_ptr<toolkit::ImagePicker> picker = m_services.picker;
    const std::optional<QString> path = co_await picker->pickImage(request);
    if (path && self)
        setState([&] { pickedImage = ImageFileRef { *path }; });
}

QCoro::Task<> MyHomeState::submitForm()
{
    if (!pickedImage)
        throw runtime::Error(
            QStringLiteral("No picture chosen: pick one with the camera button first"));
    const QPointer<MyHomeState> self(this);
    const Services services = m_services;
    QByteArray imageBase64 = co_await signup::readFileBase64(pickedImage->path);
    services.console.log(QString::number(imageBase64.size()));
    if (!self)
        co_return;
    // The texts as they are now, after the read: edits made meanwhile are what gets sent.
    runtime::fireAndForget(services.exchange->inscription(emailController.text(),
                                                          passwordController.text(),
                                                          std::move(imageBase64), services.console),
                           services.console);
}

// The page: the top bar above a column that scrolls, with the tab order of a form.
QWidget *MyHomeState::createWidget()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("myHome"));
    auto *layout = tightLayout<QVBoxLayout>(page);
    layout->addWidget(topBar());
    layout->addWidget(scrollingColumn());

    QWidget::setTabOrder(m_email, m_password);
    QWidget::setTabOrder(m_password, m_primaryButton);
    QWidget::setTabOrder(m_primaryButton, m_toggleButton);
    QWidget::setTabOrder(m_toggleButton, m_camera);
    return page;
}

// The title, and the camera button that picks a picture.
QWidget *MyHomeState::topBar()
{
    m_topBar = new toolkit::TopBar;
    m_camera = new QToolButton(m_topBar);
    m_camera->setObjectName(QStringLiteral("cameraButton"));
    m_camera->setIcon(toolkit::cameraIcon());
    const int iconSide = m_camera->style()->pixelMetric(QStyle::PM_ToolBarIconSize);
    m_camera->setIconSize(QSize(iconSide, iconSide));
    m_camera->setAutoRaise(true);
    m_camera->setAccessibleName(QStringLiteral("Choisir une photo"));
    QObject::connect(m_camera, &QToolButton::clicked, this,
                     [this] { runtime::fireAndForget(getImage(), m_services.console); });
    m_topBar->addAction(m_camera);
    return m_topBar;
}

// The e-mail and password fields, the primary button, the wording switch and the squares, in a
// column that scrolls vertically only: it always takes the visible width, whatever its items'
// minimum, so that the squares narrow with it; a row wider than that is cut at the right.
QWidget *MyHomeState::scrollingColumn()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *content = new QWidget;
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *column = tightLayout<QVBoxLayout>(content);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_email = textField("emailField", QStringLiteral("email"), &emailController);
    column->addWidget(m_email);
    column->addSpacing(kFieldGap);
    m_password = textField("passwordField", QStringLiteral("password"), &passwordController);
    m_password->setEchoMode(QLineEdit::Password);
    column->addWidget(m_password);
    column->addSpacing(kFieldGap);
    column->addWidget(primaryButton(), 0, Qt::AlignHCenter);
    column->addWidget(modeSwitch());
    column->addWidget(squareGroup());
    column->addStretch();

    scroll->setWidget(content);
    return scroll;
}

// "S'inscrire" or "Se connecter": submits the form.
QWidget *MyHomeState::primaryButton()
{
    m_primaryButton = new QPushButton;
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    m_primaryButton->setAutoDefault(false);
    QObject::connect(m_primaryButton, &QPushButton::clicked, this,
                     [this] { runtime::fireAndForget(submitForm(), m_services.console); });
    return m_primaryButton;
}

// The question and its text button, which switches the wording. They keep their own widths from
// the left edge: in a column narrower than the two, the row is cut at the column's right edge
// rather than squeezed.
QWidget *MyHomeState::modeSwitch()
{
    auto *area = new QWidget;
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *areaLayout = new QHBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto *rowWidgets = new QWidget(area);
    auto *row = tightLayout<QHBoxLayout>(rowWidgets);
    row->setSizeConstraint(QLayout::SetFixedSize);
    areaLayout->addWidget(rowWidgets);
    areaLayout->addStretch();

    m_question = new QLabel(rowWidgets);
    m_question->setObjectName(QStringLiteral("question"));
    m_toggleButton = new QPushButton(rowWidgets);
    m_toggleButton->setObjectName(QStringLiteral("toggleButton"));
    m_toggleButton->setFlat(true);
    m_toggleButton->setAutoDefault(false);
    QObject::connect(m_toggleButton, &QPushButton::clicked, this, &MyHomeState::toggleMode);
    row->addWidget(m_question);
    row->addWidget(m_toggleButton);
    return area;
}

// Red (opens the counter page), teal (the preview), red, then the text, as three nested pairs.
QWidget *MyHomeState::squareGroup()
{
    auto *group = new QWidget;
    group->setObjectName(QStringLiteral("squareGroup"));
    auto *counterSquare = square("counterSquare", kRed, QStringLiteral("null"), group);
    counterSquare->setContent(nullText());
    QObject::connect(counterSquare, &toolkit::ColorBox::tapped, this,
                     &MyHomeState::openCounterScreen);
    m_preview = square("previewSquare", kTeal, QStringLiteral("Aperçu de la photo"), group);
    auto *emptySquare = square("emptySquare", kRed, QStringLiteral("Carré rouge"), group);
    auto *vortelan = new QLabel(QStringLiteral("VORTELAN"), group);
    vortelan->setObjectName(QStringLiteral("vortelan"));

    auto *firstPair = new toolkit::PairLayout;
    firstPair->setMembers(counterSquare, m_preview);
    auto *secondPair = new toolkit::PairLayout;
    secondPair->setMembers(firstPair, new QWidgetItem(emptySquare));
    auto *thirdPair = new toolkit::PairLayout(group);
    thirdPair->setMembers(secondPair, new QWidgetItem(vortelan));
    return group;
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

MyHome::MyHome(Services services)
    : m_services(std::move(services))
{ }

std::unique_ptr<toolkit::State> MyHome::createState() const
{
    return std::make_unique<MyHomeState>(m_services);
}
