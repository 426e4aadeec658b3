#pragma once

#include "platform/url_launcher.h"

#include <QList>

namespace norvane {

// Records every address it is asked to open and answers `answer`.
class FakeUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> open(QUrl url) override {
        opened.append(url);
        co_return answer;
    }

    QList<QUrl> opened;
    bool answer = true;
};

}  // namespace norvane
