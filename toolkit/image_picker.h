#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace toolkit {

enum class ImageSource { gallery, camera };
enum class CameraDevice { rear, front };

// One request for one picture. The limits are absent unless the caller wants the picker to
// shrink or re-encode the picture for it.
struct ImagePickerRequest
{
    ImageSource source = ImageSource::gallery;
    std::optional<double> maxWidth;
    std::optional<double> maxHeight;
    std::optional<int> imageQuality;
    // Passed on even when the source is the gallery; the picker decides whether it matters.
    CameraDevice preferredCamera = CameraDevice::rear;

    bool operator==(const ImagePickerRequest &) const = default;
};

// The service that lets the user choose one picture. It answers the chosen file's path, or no
// value when the user gives up; a picker that cannot ask at all throws.
class ImagePicker
{
public:
    virtual ~ImagePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickImage(ImagePickerRequest request) = 0;

    // Does ahead of time, off the calling thread, what opening the picker needs of the system's
    // library loader, so that a library's load held up meanwhile (a module from a slow disk)
    // cannot keep it waiting. Returns at once. None here: nothing to do.
    virtual void warmUp() { }
};

// The desktop's own file chooser, opened window-modal over the active window without blocking
// the event loop. It hands back the file as it is, so the size and quality limits do not apply;
// it has no camera to take a picture with.
class FileDialogImagePicker final : public ImagePicker
{
public:
    QCoro::Task<std::optional<QString>> pickImage(ImagePickerRequest request) override;
    // Does on this thread, ahead of any module that the program loads after this call, what
    // opening the dialog first would ask of the system loader: Qt's image-format plugins, which
    // the dialog's filters and icons load, among it.
    void warmUp() override;
};

} // namespace toolkit
