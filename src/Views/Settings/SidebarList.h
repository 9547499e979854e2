#pragma once

#include <QListWidget>

#include <optional>

// The sidebar's list: a "Cameras" section whose rows can be dragged into a new order, and the
// "General" row. Rows are drawn by a delegate from the data roles below.
class SidebarList : public QListWidget {
    Q_OBJECT
public:
    enum Role { RowTypeRole = Qt::UserRole + 1, IDRole, SubtitleRole, KindRole, InGridRole };
    // AddRow stands in the empty "Cameras" section, with a button to add one.
    enum RowType { HeaderRow, CameraRow, GeneralRow, AddRow };

    explicit SidebarList(QWidget* parent = nullptr);

    // The row of the camera at list position `index`; the row of "General".
    int cameraRow(int index) const { return index + 1; }
    int generalRow() const;
    // The square of the grid badge in a camera row (for its tooltip).
    QRect gridBadgeRect(const QRect& rowRect) const;
    // Where a camera dropped at `position` goes: before the camera at this offset (the count of
    // cameras for the end).
    std::optional<int> destinationFor(const QPoint& position) const;

signals:
    // A drop moves the camera at `from` so that it lands before the camera that was at
    // `destination` (the list's count for the end).
    void moveRequested(int from, int destination);
    void deleteRequested();

protected:
    void dropEvent(QDropEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};
